#include "core/spell_languages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace corvina {
namespace {

using Tags = std::vector<std::string>;

TEST(SpellLanguages, TagsOfLocaleNames) {
  EXPECT_EQ(spelling_tag("en_US.UTF-8"), "en_US");
  EXPECT_EQ(spelling_tag("de_DE@euro"), "de_DE");
  EXPECT_EQ(spelling_tag("sr_RS.UTF-8@latin"), "sr_RS");
  EXPECT_EQ(spelling_tag("fr"), "fr");
  EXPECT_EQ(spelling_tag("C"), "");
  EXPECT_EQ(spelling_tag("C.UTF-8"), "");
  EXPECT_EQ(spelling_tag("POSIX"), "");
  EXPECT_EQ(spelling_tag(""), "");
}

TEST(SpellLanguages, CandidatesKeepTheUsersOrderOnceAndEndWithTheFallback) {
  EXPECT_EQ(spelling_candidates({"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}),
            (Tags{"de_DE", "de", "en_US", "und_CJK"}));
  EXPECT_EQ(spelling_candidates({"en_US.UTF-8", "en_US", "en", "C"}), (Tags{"en_US", "en", "und_CJK"}));
  EXPECT_EQ(spelling_candidates({"C.UTF-8", "C"}), (Tags{"en_US", "und_CJK"}));
}

TEST(SpellLanguages, ChoosesTheLocalesDictionariesElseTheFallbackElseNone) {
  // What g_get_language_names gives for LANGUAGE=de:fr with LANG=de_DE.UTF-8, and so on.
  struct Case {
    const char* what;
    Tags locale;
    std::set<std::string> installed;
    Tags expected;
  };
  const Case cases[] = {
      {"the locale's dictionary", {"en_GB.UTF-8", "en_GB", "en.UTF-8", "en", "C"}, {"en_GB", "en_US"}, {"en_GB"}},
      {"one per language: a bare tag after its region's adds nothing",
       {"en_US.UTF-8", "en_US", "en", "C"},
       {"en_US", "en"},
       {"en_US"}},
      {"the bare language when the region has none", {"de_AT.UTF-8", "de_AT", "de", "C"}, {"de", "en_US"}, {"de"}},
      {"several languages of the user's, in order",
       {"de_DE.UTF-8", "de_DE", "de", "fr_FR", "fr", "C"},
       {"fr_FR", "de_DE", "en_US"},
       {"de_DE", "fr_FR"}},
      {"a Chinese locale has no dictionary: American English",
       {"zh_CN.UTF-8", "zh_CN", "zh.UTF-8", "zh", "C"},
       {"en_US"},
       {"en_US"}},
      {"the C locale: American English", {"C.UTF-8", "C"}, {"en_US", "de_DE"}, {"en_US"}},
      {"no dictionary at all: none (spell checking off)", {"zh_CN.UTF-8", "zh_CN", "zh", "C"}, {}, {}},
      {"only other languages' dictionaries: none", {"C"}, {"de_DE"}, {}},
      {"the CJK dictionary after the fallback",
       {"zh_CN.UTF-8", "zh_CN", "zh", "C"},
       {"en_US", "und_CJK"},
       {"en_US", "und_CJK"}},
      {"the CJK dictionary after the user's languages",
       {"de_DE.UTF-8", "de_DE", "fr_FR", "C"},
       {"fr_FR", "de_DE", "en_US", "und_CJK"},
       {"de_DE", "fr_FR", "und_CJK"}},
      {"the CJK dictionary alone turns nothing on", {"zh_CN.UTF-8", "zh_CN", "zh", "C"}, {"und_CJK"}, {}},
  };
  for (const Case& c : cases) {
    const auto has = [&c](const std::string& tag) { return c.installed.count(tag) > 0; };
    EXPECT_EQ(spelling_languages(c.locale, has), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace corvina
