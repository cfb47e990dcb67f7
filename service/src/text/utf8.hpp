#pragma once
// UTF-8: cutting texts at character boundaries and repairing invalid bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvina {

// Length of the UTF-8 sequence that starts with `lead`, or 0 for a byte that cannot start one.
size_t utf8SequenceLength(unsigned char lead);

// A text cut to at most `maxChars` code points (titles of new conversations).
std::string truncateUtf8(std::string_view text, size_t maxChars);

// Replaces invalid UTF-8 so that the text can always be written as JSON.
std::string sanitizeUtf8(std::string_view text);

}  // namespace corvina
