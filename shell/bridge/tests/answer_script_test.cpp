/*
 * Tests the page scripts built by script_text: a callback call names the callback by its id and
 * passes the value as JSON, a missing callback yields a console warning with the id, console
 * errors are quoted as JSON strings, and invalid UTF-8 is replaced rather than thrown.
 */
#include "bridge/core/answer_script.h"

#include <gtest/gtest.h>

namespace corvina::bridge {
namespace {

TEST(AnswerScript, CallsTheCallbackWithTheValueAsJson) {
  // The largest 32-bit id shows it is not truncated; quotes, "</script>" and a newline must reach
  // the script escaped as JSON.
  const auto script = script_text(CallbackCall{4294967295u, Json{{"text", "a \"quoted\" </script> line\nnext"}}});
  EXPECT_NE(script.find("window[\"_4294967295\"]"), std::string::npos) << script;
  EXPECT_NE(script.find(R"(callback({"text":"a \"quoted\" </script> line\nnext"}))"), std::string::npos) << script;
}

TEST(AnswerScript, WarnsWithTheIdWhenTheCallbackIsGone) {
  const auto script = script_text(CallbackCall{77, "x"});
  EXPECT_NE(script.find("console.warn(\"[corvina] no page callback with id 77;"), std::string::npos) << script;
}

TEST(AnswerScript, ConsoleErrorQuotesTheTextAsAJsonString) {
  EXPECT_EQ(script_text(ConsoleError{"missing field `cmd`"}), R"(console.error("missing field `cmd`"))");
  EXPECT_EQ(script_text(ConsoleError{"a\"b\\c"}), R"(console.error("a\"b\\c"))");
}

TEST(AnswerScript, InvalidUtf8IsReplacedInsteadOfThrowing) {
  std::string script;
  ASSERT_NO_THROW(script = script_text(ConsoleError{"bad \xff byte"}));
  EXPECT_EQ(script, "console.error(\"bad \xef\xbf\xbd byte\")");
}

}  // namespace
}  // namespace corvina::bridge
