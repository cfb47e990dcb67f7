// The program's command line, as the running instance receives it (also from a later start
// that hands over to it): what the user asked for, or why the line makes no sense.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvina {

struct CommandLine {
  bool help = false;
  // "--new-conversation [TEXT]": a new conversation, TEXT in the composer when given.
  bool new_conversation = false;
  std::string text;
};

struct CommandLineError {
  std::string message;  // one line, without the program name
};

// `args` without the program name. GTK's own options are gone already; "--automation"
// (and its "=unique" form) is the test build's and is passed over here.
std::variant<CommandLine, CommandLineError> parse_command_line(const std::vector<std::string>& args);

// What "--help" prints.
std::string usage_text();

}  // namespace corvina
