// Decoding of one complete Brotli stream (RFC 7932), whatever encoder made it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvina {

// The decoded bytes, or nothing when the stream is damaged, truncated or followed by extra bytes.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace corvina
