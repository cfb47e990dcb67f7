#include "core/cjk_dictionary.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace corvina {
namespace {

// The characters the .aff text converts to the stand-in; the count line checked against them,
// and the order hunspell's search by halves needs.
std::set<std::string> converted(const std::string& affix) {
  std::istringstream in(affix);
  std::string line;
  std::size_t declared = 0;
  std::set<std::string> from;
  std::string previous;
  while (std::getline(in, line)) {
    if (line.rfind("ICONV ", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    std::string pattern;
    std::string replacement;
    fields >> pattern >> replacement;
    if (replacement.empty()) {
      declared = std::stoul(pattern);
      continue;
    }
    EXPECT_EQ(replacement, kCjkStandIn) << pattern;
    EXPECT_LT(previous, pattern);
    previous = pattern;
    from.insert(pattern);
  }
  EXPECT_EQ(from.size(), declared);
  return from;
}

TEST(CjkDictionary, ConvertsEveryCharacterOfTheScriptsAndNothingElse) {
  const std::set<std::string> from = converted(cjk_affix_file());
  // Chinese, simplified and traditional; kana; Hangul; an iteration mark; a character beyond
  // the Basic Multilingual Plane (Extension B); a compatibility ideograph; Bopomofo.
  for (const char* accepted : {"中", "文", "體", "あ", "ア", "ー", "한", "々", "𠀀", "豈", "ㄅ"}) {
    EXPECT_EQ(from.count(accepted), 1U) << accepted;
  }
  // Latin letters and digits, CJK punctuation, full-width forms: never converted.
  for (const char* refused : {"a", "Z", "1", "é", "。", "、", "，", "「", "Ａ", "！", "・"}) {
    EXPECT_EQ(from.count(refused), 0U) << refused;
  }
  // The one word: the stand-in with the compound flag the rule names.
  EXPECT_EQ(cjk_word_list(), "1\n" + std::string(kCjkStandIn) + "/C\n");
  EXPECT_NE(cjk_affix_file().find("\nCOMPOUNDRULE C*\n"), std::string::npos);
}

TEST(CjkDictionary, RangesAreOrderedAndDisjoint) {
  const auto& ranges = cjk_ranges();
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_LE(ranges[i].first, ranges[i].last);
    if (i > 0) EXPECT_LT(ranges[i - 1].last, ranges[i].first);
  }
}

TEST(CjkDictionary, DataDirectoriesPutTheProgramsFirst) {
  EXPECT_EQ(data_dirs_with("/opt/c/share/corvina", "/usr/share:/x"), "/opt/c/share/corvina:/usr/share:/x");
  // Unset or empty means the default, which must not be lost.
  EXPECT_EQ(data_dirs_with("/d", nullptr), "/d:/usr/local/share/:/usr/share/");
  EXPECT_EQ(data_dirs_with("/d", ""), "/d:/usr/local/share/:/usr/share/");
}

}  // namespace
}  // namespace corvina
