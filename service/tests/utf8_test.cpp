#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include "text/tokens.hpp"

using namespace corvina;

TEST(EstimateTokens, CountsWideCharactersOneEachAndAsciiByFours) {
  EXPECT_EQ(estimateTokens(""), 0);
  EXPECT_EQ(estimateTokens("a"), 1);
  EXPECT_EQ(estimateTokens("abcdefgh"), 2);
  EXPECT_EQ(estimateTokens("你好"), 2);
  EXPECT_EQ(estimateTokens("你好abcd"), 3);
}

TEST(TruncateUtf8, CutsAtCharacterBoundaries) {
  EXPECT_EQ(truncateUtf8("你好世界", 2), "你好");
  EXPECT_EQ(truncateUtf8("abc", 10), "abc");
  EXPECT_EQ(truncateUtf8("a\xe4\xbd", 2), "a\xe4\xbd");  // a cut sequence at the end is not read past
}

TEST(SanitizeUtf8, ReplacesEachBadByte) {
  EXPECT_EQ(sanitizeUtf8("ok"), "ok");
  EXPECT_EQ(sanitizeUtf8("a\xff"
                         "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(sanitizeUtf8("\xe4\xbd"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(sanitizeUtf8("你"), "你");
}
