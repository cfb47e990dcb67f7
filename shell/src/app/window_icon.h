// The window icon: 32 x 32 RGBA pixels, generated at build time from icons/32x32.png.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvina {

inline constexpr int kWindowIconSize = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSize * kWindowIconSize * 4;

std::span<const std::uint8_t, kWindowIconBytes> window_icon_rgba();

}  // namespace corvina
