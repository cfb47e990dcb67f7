#include "core/percent_decode.h"

#include <gtest/gtest.h>

namespace corvina {
namespace {

constexpr const char* kFFFD = "\xEF\xBF\xBD";

TEST(PercentDecode, DecodesEscapesAndLeavesBrokenOnesAlone) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"/corvina%2Esvg", "/corvina.svg"},
      {"/a%20b", "/a b"},
      {"%2f%2F", "//"},
      {"/%E4%BD%A0%E5%A5%BD", "/\xE4\xBD\xA0\xE5\xA5\xBD"},  // 你好
      {"100%", "100%"},
      {"%", "%"},
      {"%2", "%2"},
      {"%zz", "%zz"},
      {"%%41", "%A"},
      {"a%00b", std::string("a\0b", 3)},
      {"/plain/path.js", "/plain/path.js"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
}

TEST(PercentDecode, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string r = kFFFD;
  const Case cases[] = {
      {"%FF", r},
      {"a%C3", "a" + r},    // truncated two-byte sequence
      {"%C3%28", r + "("},  // bad continuation keeps the next byte
      {"%E2%82", r},        // truncated three-byte sequence: one replacement
      {"%E2%82%28", r + "("},
      {"%C0%AF", r + r},                     // overlong: each byte replaced
      {"%ED%A0%80", r + r + r},              // surrogate
      {"%F4%90%80%80", r + r + r + r},       // above U+10FFFF
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},  // valid four-byte sequence
      {"%80x", r + "x"},                     // lone continuation byte
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
}

TEST(Utf8Lossy, ValidTextIsUnchanged) {
  const std::string text = "Corvina 智能对话 \xF0\x9F\x98\x80 \xC3\xA9";
  EXPECT_EQ(utf8_lossy(text), text);
}

}  // namespace
}  // namespace corvina
