#include "text/utf8.hpp"

#include <algorithm>

namespace corvina {

namespace {

bool validSequence(std::string_view text, size_t pos, size_t length) {
  if (length == 0 || pos + length > text.size()) return false;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return false;
  }
  return true;
}

}  // namespace

size_t utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return lead >= 0xC2 ? 2 : 0;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return lead <= 0xF4 ? 4 : 0;
  return 0;
}

std::string truncateUtf8(std::string_view text, size_t maxChars) {
  size_t chars = 0;
  size_t i = 0;
  while (i < text.size() && chars < maxChars) {
    size_t length = utf8SequenceLength(static_cast<unsigned char>(text[i]));
    i += length == 0 ? 1 : length;
    ++chars;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8SequenceLength(static_cast<unsigned char>(text[i]));
    if (length > 0 && validSequence(text, i, length)) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace corvina
