// A small hunspell dictionary that accepts every run of Chinese, Japanese and Korean
// characters. The engine calls a word correct when any of its languages' dictionaries accepts
// it, so checking with this one beside the user's language leaves CJK text unmarked while a
// misspelt Latin word in the same text is still marked.
//
// Its input conversion (ICONV) turns every CJK character into one private-use character, the
// dictionary's only word, with a compound flag; a compound rule lets any number of them follow
// one another. (One word per character would be simpler, but hunspell's hash of short words
// of non-ASCII bytes puts them all into a few dozen buckets: seconds to load. The conversion
// table is a sorted list searched by halves.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvina {

// The dictionary's language tag: an undetermined language in CJK scripts.
inline constexpr std::string_view kCjkSpellingTag = "und_CJK";

struct CodeRange {
  char32_t first;
  char32_t last;  // inclusive
};

// The blocks whose characters the dictionary accepts: Han (with the compatibility
// ideographs and the iteration marks), kana, Bopomofo and Hangul.
const std::vector<CodeRange>& cjk_ranges();

// The .aff file's text: the options, then the conversion of each character.
std::string cjk_affix_file();

// The .dic file's text: the one word.
std::string cjk_word_list();

// What every CJK character becomes before the lookup: U+E000, from the private use area,
// which no text the user types holds.
inline constexpr std::string_view kCjkStandIn = "\xEE\x80\x80";

// The value of XDG_DATA_DIRS that puts `own` first: `current` as it is set, or, when it is
// unset or empty, the default the XDG base directory rules give it.
std::string data_dirs_with(std::string_view own, const char* current);

}  // namespace corvina
