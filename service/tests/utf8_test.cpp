/*
 * Checks the text helpers estimateTokens and truncateUtf8. One table then requires validUtf8,
 * sanitizeUtf8, jsonText, escapeJsonText and nlohmann's replacing dump to agree on every byte
 * string.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "text/json_text.hpp"
#include "text/tokens.hpp"

using namespace corvina;

TEST(EstimateTokens, CountsWideCharactersOneEachAndAsciiByFours) {
  EXPECT_EQ(estimateTokens(""), 0);
  EXPECT_EQ(estimateTokens("a"), 1);
  // One ASCII byte counts as 1 token and eight bytes as 2, so ASCII is divided by four and rounded
  // up. Mixed text adds both parts: two wide characters and four ASCII bytes give 2 + 1.
  EXPECT_EQ(estimateTokens("abcdefgh"), 2);
  EXPECT_EQ(estimateTokens("你好"), 2);
  EXPECT_EQ(estimateTokens("你好abcd"), 3);
}

TEST(TruncateUtf8, CutsAtCharacterBoundaries) {
  // The limit counts characters, not bytes: a limit of 2 keeps two three-byte characters, six
  // bytes.
  EXPECT_EQ(truncateUtf8("你好世界", 2), "你好");
  EXPECT_EQ(truncateUtf8("abc", 10), "abc");
  EXPECT_EQ(truncateUtf8("a\xe4\xbd", 2), "a\xe4\xbd");  // a cut sequence at the end is not read past
}

// The one rule, on hostile bytes: what is valid, what repairing makes of the rest, and that JSON
// is written by the same rule (the text as stored and as sent are the same text).
TEST(Utf8, OneRuleForCheckingRepairingAndWritingJson) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string repaired;
  };
  const Case cases[] = {
      {"ASCII", "ok", true, "ok"},
      {"a Chinese character", "你", true, "你"},
      {"four bytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"the last code point, U+10FFFF", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"just below the surrogates, U+D7FF", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
      {"just above them, U+E000", "\xEE\x80\x80", true, "\xEE\x80\x80"},
      {"a lone continuation byte", "\x80", false, R},
      {"a byte that starts nothing",
       "a\xFF"
       "b",
       false, "a" + R + "b"},
      {"two of them", "\xFE\xFF", false, R + R},
      {"a sequence cut at the end", "\xE4\xBD", false, R},
      {"four bytes cut at the end", "\xF0\x9F\x98", false, R},
      {"a sequence cut in the middle", "\xE4\xB8x\xE4\xB8\xAD", false, R + "x中"},
      {"a whole character, then a cut one", "\xE4\xB8\xAD\xE4", false, "中" + R},
      {"overlong two bytes (C0)", "\xC0\xAF", false, R + R},
      {"overlong two bytes (C1)", "\xC1\xBF", false, R + R},
      {"overlong three bytes", "\xE0\x80\xAF", false, R + R + R},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false, R + R + R + R},
      {"a high surrogate", "\xED\xA0\x80", false, R + R + R},
      {"a low surrogate", "\xED\xBF\xBF", false, R + R + R},
      {"a surrogate pair written as two sequences", "\xED\xA0\xBD\xED\xB8\x80", false, R + R + R + R + R + R},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
      {"a lead byte past F4", "\xF5\x80\x80\x80", false, R + R + R + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validUtf8(c.bytes), c.valid) << c.name;
    // Repair turns a sequence cut short into a single replacement character. Each byte of an
    // overlong, surrogate or out-of-range sequence becomes one replacement character, as those
    // rows show.
    EXPECT_EQ(sanitizeUtf8(c.bytes), c.repaired) << c.name;
    // Whatever sanitizeUtf8 returns must itself pass validUtf8.
    EXPECT_TRUE(validUtf8(c.repaired)) << c.name;
    // JSON written from broken bytes must equal the JSON written from the repaired text, so both
    // writers repair by the same rule.
    EXPECT_EQ(jsonText(c.bytes), jsonText(c.repaired)) << c.name;
    EXPECT_EQ(escapeJsonText(c.bytes), escapeJsonText(c.repaired)) << c.name;
    // nlohmann's dump with the replace error handler is the reference: its output must equal
    // jsonText of the repaired text.
    EXPECT_EQ(nlohmann::json(c.bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
              jsonText(c.repaired))
        << c.name;
  }
}
