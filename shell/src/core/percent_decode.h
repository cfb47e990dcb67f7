// Percent-decoding of URI paths into UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace corvina {

// Decodes "%XX" escapes (a "%" not followed by two hex digits stays as it is). The decoded
// bytes are then read as UTF-8; every ill-formed sequence becomes U+FFFD.
std::string percent_decode(std::string_view text);

// Replaces each maximal ill-formed subpart of `bytes` with U+FFFD (the Unicode-recommended
// substitution, the same as the WHATWG decoder).
std::string utf8_lossy(std::string_view bytes);

}  // namespace corvina
