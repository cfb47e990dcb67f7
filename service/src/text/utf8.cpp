/*
 * Validates and repairs UTF-8 by one table of byte ranges. utf8Sequence checks one sequence and
 * reports how many bytes a failed one spans. validUtf8 and sanitizeUtf8 walk text with it, and
 * sanitizeUtf8 replaces each failed span by U+FFFD. utf8SequenceLength and truncateUtf8 look only
 * at lead bytes.
 */
#include "text/utf8.hpp"

#include <algorithm>

namespace corvina {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

size_t utf8Sequence(std::string_view text, size_t pos, size_t& invalid) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // The second byte's range depends on the lead (no overlong forms, no surrogates, nothing past
  // U+10FFFF); every further byte is a plain continuation byte.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 needs a second byte from A0, so three-byte forms start at U+0800. ED stops at 9F, which
    // keeps surrogates out.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // A second byte from 90 after F0 rules out overlong four-byte forms, and 8F after F4 stops at
    // U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    invalid = 1;
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (pos + i >= text.size()) {
      // The invalid span is the well-formed prefix seen so far. For E4 B8 followed by "A", invalid
      // is 2, and "A" is read again as its own character.
      invalid = i;
      return 0;
    }
    const unsigned char next = byte(pos + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
      invalid = i;
      return 0;
    }
  }
  return length;
}

bool validUtf8(std::string_view text) {
  size_t invalid = 0;
  for (size_t i = 0; i < text.size();) {
    // Plain ASCII, the common case, a byte at a time without the full check.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t length = utf8Sequence(text, i, invalid);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string sanitizeUtf8(std::string_view text) {
  // Valid text, the usual case, is copied whole without rebuilding it byte by byte.
  if (validUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  size_t invalid = 0;
  for (size_t i = 0; i < text.size();) {
    if (size_t length = utf8Sequence(text, i, invalid)) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += kReplacement;
      i += invalid;
    }
  }
  return out;
}

size_t utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::string truncateUtf8(std::string_view text, size_t maxChars) {
  size_t chars = 0;
  size_t i = 0;
  while (i < text.size() && chars < maxChars) {
    size_t length = utf8SequenceLength(static_cast<unsigned char>(text[i]));
    // A byte that cannot lead a sequence still advances by one and counts as a character, so the
    // loop always moves forward.
    i += length == 0 ? 1 : length;
    ++chars;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

}  // namespace corvina
