#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvina {

// The colour the window shows before the page has painted anything: the page's own
// background, so a start shows the themed frame's colour at once instead of GTK's grey and
// then the engine's white.
struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

// The page's backgrounds in its light and dark palettes.
inline constexpr Rgb kLightPageBackground{255, 255, 255};
inline constexpr Rgb kDarkPageBackground{42, 48, 60};

// "rgb(R, G, B)" as the engine writes a computed opaque colour; nothing for any other text.
std::optional<Rgb> parse_css_rgb(std::string_view text);

// The same colour written back in that form.
std::string css_rgb(Rgb colour);

// "#rrggbb", for GTK's style sheets.
std::string hex_rgb(Rgb colour);

// The colour of a start: the one the page last reported (its stored theme), or on a first
// start the palette the page itself will pick by the system's preference.
Rgb start_background(const std::optional<Rgb>& remembered, bool system_prefers_dark);

// Whether GTK's settings ask for a dark look: the application preference or a theme whose
// name ends in "-dark" (or names the ":dark" variant), as WebKit reads them for
// prefers-color-scheme.
bool prefers_dark(bool prefer_dark_setting, std::string_view theme_name);

}  // namespace corvina
