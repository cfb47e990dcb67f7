/*
 * Walks the arguments once, left to right, filling a CommandLine and stopping at the first
 * argument that fits nowhere.
 */
#include "core/command_line.h"

namespace corvina {

namespace {

constexpr std::string_view kNewConversation = "--new-conversation";

// A lone "-" is not an option, so it can serve as the text.
bool is_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

std::variant<CommandLine, CommandLineError> parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  bool text_taken = false;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // After "--", every argument, even one starting with "-", can only be the text.
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (!options_end && (arg == "--automation" || arg == "--automation=unique")) {
      continue;
    } else if (!options_end && (arg == "--help" || arg == "-h")) {
      line.help = true;
    } else if (!options_end && arg == kNewConversation) {
      line.new_conversation = true;
    } else if (!options_end && arg.starts_with(std::string(kNewConversation) + "=")) {
      line.new_conversation = true;
      // Example: "--new-conversation=hi" gives the text "hi"; an empty value still counts as
      // taken, so a following word is an error.
      line.text = arg.substr(kNewConversation.size() + 1);
      text_taken = true;
    } else if (!options_end && is_option(arg)) {
      return CommandLineError{"unknown option " + arg};
    } else if (line.new_conversation && !text_taken) {
      line.text = arg;
      text_taken = true;
    } else {
      return CommandLineError{"unexpected argument \"" + arg + "\" (a text for a new conversation follows " +
                              std::string(kNewConversation) + ", quoted as one argument)"};
    }
  }
  return line;
}

std::string usage_text() {
  return "Usage: corvina [--new-conversation [TEXT]]\n"
         "\n"
         "Opens the Corvina window, or brings the running one to the front.\n"
         "\n"
         "  --new-conversation [TEXT]  start a new conversation, with TEXT in the question field\n"
         "  -h, --help                 show this help\n";
}

}  // namespace corvina
