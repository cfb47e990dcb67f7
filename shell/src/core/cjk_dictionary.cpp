#include "core/cjk_dictionary.h"

namespace corvina {
namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

const std::vector<CodeRange>& cjk_ranges() {
  static const std::vector<CodeRange> ranges{
      {0x1100, 0x11FF},    // Hangul Jamo
      {0x3005, 0x3007},    // 々 〆 〇
      {0x3021, 0x3029},    // Hangzhou numerals
      {0x3031, 0x3035},    // kana repeat marks
      {0x303B, 0x303C},    // 〻 〼
      {0x3041, 0x3096},    // Hiragana
      {0x309D, 0x309F},    // Hiragana iteration marks, ゟ
      {0x30A1, 0x30FA},    // Katakana
      {0x30FC, 0x30FF},    // prolonged sound mark, iteration marks, ヿ
      {0x3105, 0x312F},    // Bopomofo
      {0x3131, 0x318E},    // Hangul Compatibility Jamo
      {0x31A0, 0x31BF},    // Bopomofo Extended
      {0x31F0, 0x31FF},    // Katakana Phonetic Extensions
      {0x3400, 0x4DBF},    // CJK Unified Ideographs Extension A
      {0x4E00, 0x9FFF},    // CJK Unified Ideographs
      {0xA960, 0xA97C},    // Hangul Jamo Extended-A
      {0xAC00, 0xD7A3},    // Hangul Syllables
      {0xD7B0, 0xD7FB},    // Hangul Jamo Extended-B
      {0xF900, 0xFAFF},    // CJK Compatibility Ideographs
      {0xFF66, 0xFF9F},    // halfwidth Katakana
      {0xFFA0, 0xFFDC},    // halfwidth Hangul
      {0x20000, 0x2A6DF},  // CJK Unified Ideographs Extension B
      {0x2A700, 0x2EBEF},  // Extensions C to F
      {0x30000, 0x3134F},  // Extension G
  };
  return ranges;
}

std::string cjk_affix_file() {
  std::size_t count = 0;
  for (const CodeRange& range : cjk_ranges()) count += range.last - range.first + 1;
  // C marks the stand-in as a part of a compound; any number of parts may follow one another,
  // each a single character. No guesses: the dictionary knows no misspellings. The conversion
  // table in code point order, which is the byte order of UTF-8 that hunspell keeps it in.
  std::string out =
      "SET UTF-8\n"
      "COMPOUNDMIN 1\n"
      "COMPOUNDRULE 1\n"
      "COMPOUNDRULE C*\n"
      "MAXNGRAMSUGS 0\n"
      "MAXCPDSUGS 0\n"
      "NOSPLITSUGS\n"
      "ICONV " +
      std::to_string(count) + "\n";
  out.reserve(out.size() + count * 14);
  for (const CodeRange& range : cjk_ranges()) {
    for (char32_t c = range.first; c <= range.last; ++c) {
      out += "ICONV ";
      append_utf8(out, c);
      out += ' ';
      out += kCjkStandIn;
      out += '\n';
    }
  }
  return out;
}

std::string cjk_word_list() { return "1\n" + std::string(kCjkStandIn) + "/C\n"; }

std::string data_dirs_with(std::string_view own, const char* current) {
  std::string dirs(own);
  dirs += ':';
  dirs += (current && *current) ? current : "/usr/local/share/:/usr/share/";
  return dirs;
}

}  // namespace corvina
