#pragma once
// UTF-8, by one rule for the whole service: a sequence is well-formed when its bytes lie in the
// ranges of the Unicode standard's table of well-formed byte sequences, so overlong forms,
// surrogates (U+D800 to U+DFFF), code points beyond U+10FFFF and sequences cut short are invalid.
// Repairing replaces each maximal invalid part (the longest start of a well-formed sequence, or
// else one byte) by one U+FFFD, as JSON writers do. Stored text is repaired on its way in and JSON
// is written by the same rule, so what is stored is what readers are sent.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvina {

// The length (1 to 4) of the well-formed sequence at `pos`, or 0 when there is none there; then
// `invalid` is the number of bytes that one U+FFFD replaces.
size_t utf8Sequence(std::string_view text, size_t pos, size_t& invalid);

// Whether `text` is well-formed UTF-8 throughout.
bool validUtf8(std::string_view text);

// `text` with every invalid part replaced by U+FFFD: always well-formed, so it can be stored and
// written as JSON as it is.
std::string sanitizeUtf8(std::string_view text);

// The length a sequence starting with `lead` would have, or 0 for a byte that cannot start one
// (for counting and cutting text that is well-formed).
size_t utf8SequenceLength(unsigned char lead);

// A text cut to at most `maxChars` code points (titles of new conversations).
std::string truncateUtf8(std::string_view text, size_t maxChars);

}  // namespace corvina
