#include "text/json_text.hpp"

#include <gtest/gtest.h>

#include <random>

#include "text/utf8.hpp"

using namespace corvina;
using nlohmann::json;

namespace {

std::string reference(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

TEST(JsonText, WritesWhatTheLibraryWrites) {
  const json cases[] = {
      json::object(),
      json::array(),
      nullptr,
      true,
      false,
      0,
      -42,
      INT64_MIN,
      UINT64_MAX,
      1.5,
      "",
      "plain ascii",
      "中文 и ελληνικά 😀",
      "quote \" backslash \\ slash / tab \t newline \n return \r backspace \b feed \f",
      std::string("nul \0 and \x01 \x1f \x7f", 15),
      json{{"code", 0}, {"message", "ok"}, {"data", json::array({json{{"b", 1}, {"a", "x"}}, 2, nullptr})}},
      json{{"键", json{{"nested", json::array({"a", json::object()})}}}},
  };
  for (const auto& value : cases) EXPECT_EQ(jsonText(value), reference(value)) << reference(value);
}

TEST(JsonText, ReplacesInvalidUtf8AsTheLibraryDoes) {
  const std::string cases[] = {
      "\x80",                   // a lone continuation byte
      "a\xC0\xAFz",             // an overlong form
      "\xE4\xB8",               // cut at the end
      "\xE4\xB8x\xE4\xB8\xAD",  // cut in the middle, then a whole character
      "\xED\xA0\x80",           // a surrogate
      "\xF4\x90\x80\x80",       // beyond U+10FFFF
      "\xF0\x9F\x98",           // a four-byte sequence cut short
      "\xFF\xFE",
  };
  for (const auto& text : cases) EXPECT_EQ(jsonText(text), reference(text)) << text;

  // Random bytes, weighted towards the lead and continuation bytes where decoders go wrong.
  std::mt19937 random(15);
  const unsigned char bytes[] = {'a',  '"',  '\\', '\n', 0x01, 0x7F, 0x80, 0x8F, 0x9F, 0xA0, 0xBF, 0xC0,
                                 0xC2, 0xDF, 0xE0, 0xE4, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xB8, 0xAD};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) text += static_cast<char>(bytes[random() % sizeof(bytes)]);
    std::string hex;
    for (unsigned char c : text) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 0xF], hex += ' ';
    ASSERT_EQ(jsonText(text), reference(text)) << hex;
  }
}

TEST(GrowingJsonText, EscapesAGrowingReplyAsEscapingItWholeWould) {
  // Each row: the reply growing byte by byte (so every character is at some point cut short),
  // including quotes, backslashes, line breaks, control characters and several-byte characters.
  const std::string texts[] = {
      "plain text",
      "引号 \"quoted\" and \\ backslash\nnew line\r\ttab \x01 control",
      "emoji 😀 and é and 中文\n```cpp\nint x = \"a\";\n```",
  };
  for (const auto& text : texts) {
    GrowingJsonText growing;
    for (size_t length = 0; length <= text.size(); ++length) {
      std::string_view whole = std::string_view(text).substr(0, length);
      growing.update(whole);
      EXPECT_EQ(growing.text(), whole);
      EXPECT_EQ(growing.head() + growing.tail(), escapeJsonText(whole)) << "at " << length << " of " << text;
    }
  }
}

TEST(GrowingJsonText, StartsAfreshOnATextThatDoesNotExtendTheLastAndReplacesInvalidBytes) {
  GrowingJsonText growing;
  growing.update("first reply");
  growing.update("other");
  EXPECT_EQ(growing.text(), "other");
  EXPECT_EQ(growing.head() + growing.tail(), "other");
  growing.update("other \xFF\xFE broken \xE4");
  // Still a JSON string of valid UTF-8, whatever the bytes were.
  auto parsed = nlohmann::json::parse("\"" + growing.head() + growing.tail() + "\"");
  EXPECT_EQ(sanitizeUtf8(parsed.get<std::string>()), parsed.get<std::string>());
  EXPECT_EQ(parsed.get<std::string>().rfind("other ", 0), 0u);
}
