/*
 * Tests parse_command_line, which returns either a CommandLine with the new_conversation flag, its
 * text and the help flag, or a CommandLineError whose message gives the reason. Accepted argument
 * lists are compared field by field; refused ones must have a message that starts with the
 * expected reason, and usage_text must name the option.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace corvina {
namespace {

TEST(CommandLine, ReadsWhatTheUserAsked) {
  struct Case {
    std::vector<std::string> args;
    bool new_conversation;
    std::string text;
    bool help;
  };
  // "--automation" is accepted in either form but changes no field; text may come as the next
  // argument or after "=", newlines included, and "--" lets a text start with a dash, while a lone
  // "-" is already a text.
  const Case cases[] = {
      {{}, false, "", false},
      {{"--automation"}, false, "", false},
      {{"--new-conversation"}, true, "", false},
      {{"--new-conversation", "翻译这句话: hello"}, true, "翻译这句话: hello", false},
      {{"--new-conversation=多行\n文本"}, true, "多行\n文本", false},
      {{"--new-conversation", ""}, true, "", false},
      // A text that starts with a dash follows "--".
      {{"--new-conversation", "--", "-v 是什么"}, true, "-v 是什么", false},
      {{"--new-conversation", "-"}, true, "-", false},
      {{"--automation=unique", "--new-conversation", "hi"}, true, "hi", false},
      {{"--help"}, false, "", true},
      {{"-h"}, false, "", true},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_command_line(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<CommandLineError>(parsed).message;
    const auto& line = std::get<CommandLine>(parsed);
    EXPECT_EQ(line.new_conversation, c.new_conversation);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.help, c.help);
  }
}

TEST(CommandLine, RefusesWhatItDoesNotKnowWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A second text, whether after a separate text or after an "=" text, is refused as unexpected;
  // unknown long and short options are named in the message.
  const Case cases[] = {
      {{"--new"}, "unknown option --new"},
      {{"-x"}, "unknown option -x"},
      {{"hello"}, "unexpected argument \"hello\""},
      {{"--new-conversation", "one", "two"}, "unexpected argument \"two\""},
      {{"--new-conversation=one", "two"}, "unexpected argument \"two\""},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_command_line(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLineError>(parsed)) << c.message;
    // Only the start of the message is fixed, so more detail may follow the reason.
    EXPECT_TRUE(std::get<CommandLineError>(parsed).message.starts_with(c.message))
        << std::get<CommandLineError>(parsed).message;
  }
  EXPECT_NE(usage_text().find("--new-conversation [TEXT]"), std::string::npos);
}

}  // namespace
}  // namespace corvina
