#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace corvina {

// Hex text of `bytes` random bytes from the kernel's generator; throws if it cannot be read.
std::string randomHex(size_t bytes);
// A uniformly drawn decimal code of `digits` digits (leading zeros kept).
std::string randomDigits(size_t digits);
std::string sha256Hex(std::string_view data);
std::string sha256Base64(std::string_view data);

}  // namespace corvina
