/*
 * Decodes percent escapes into raw bytes, then passes those bytes through utf8_lossy. utf8_lossy
 * walks the input one lead byte at a time and checks the continuation bytes against ranges set by
 * the lead byte. It copies a complete sequence unchanged, or writes one replacement sequence for
 * each broken part.
 */
#include "core/percent_decode.h"

#include <cstdint>

namespace corvina {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// This sequence is appended once for each ill-formed part, in place of the bytes that part covers.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<std::uint8_t>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (Unicode table 3-7), which excludes
    // overlong forms, surrogates and values above U+10FFFF.
    std::size_t length = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      // A byte that cannot start a sequence, such as a stray continuation byte, C0, C1 or F5 and
      // above, is replaced on its own.
      out.append(kReplacement);
      ++i;
      continue;
    }
    // Consume the longest valid prefix; a broken sequence yields one U+FFFD for that prefix.
    std::size_t consumed = 1;
    bool complete = true;
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= n) {
        complete = false;
        break;
      }
      const auto b = static_cast<std::uint8_t>(bytes[i + k]);
      const std::uint8_t min = (k == 1) ? lo : 0x80;
      const std::uint8_t max = (k == 1) ? hi : 0xBF;
      if (b < min || b > max) {
        complete = false;
        break;
      }
      ++consumed;
    }
    if (complete) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(kReplacement);
    }
    // Only the valid prefix is skipped, so the byte that broke the sequence is read again as a new
    // start. E0 80 gives two replacements: 80 is below E0's lower bound A0, and 80 then cannot
    // lead.
    i += consumed;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must lie inside the text. A "%" at the end, or one followed by non-hex
    // characters as in "%zz", is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return utf8_lossy(bytes);
}

}  // namespace corvina
