/*
 * Converts between the Rgb record and the two text forms the window uses, the engine's "rgb(R, G,
 * B)" and GTK's "#rrggbb", and picks the colour a start shows. parse_css_rgb accepts the form
 * css_rgb writes, so a remembered colour can be stored as text and read back.
 */
#include "core/window_background.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace corvina {
namespace {

// Reads "N" (0-255) at the front of text; moves past it.
std::optional<std::uint8_t> take_channel(std::string_view& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A leading space, a sign or no digits at all gives nothing, and a value above 255 fails rather
  // than wrapping.
  if (error != std::errc() || end == text.data() || value > 255) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return static_cast<std::uint8_t>(value);
}

bool take(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

}  // namespace

std::optional<Rgb> parse_css_rgb(std::string_view text) {
  if (!take(text, "rgb(")) return std::nullopt;
  std::array<std::uint8_t, 3> channels{};
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (i > 0 && !take(text, ", ")) return std::nullopt;
    const auto channel = take_channel(text);
    if (!channel) return std::nullopt;
    channels[i] = *channel;
  }
  // Nothing may follow the closing parenthesis. "rgb(42, 48, 60)" parses to {42, 48, 60}, while
  // "rgba(...)" or a comma without a following space fails.
  if (text != ")") return std::nullopt;
  return Rgb{channels[0], channels[1], channels[2]};
}

std::string css_rgb(Rgb colour) {
  return "rgb(" + std::to_string(colour.red) + ", " + std::to_string(colour.green) + ", " +
         std::to_string(colour.blue) + ")";
}

std::string hex_rgb(Rgb colour) {
  std::array<char, 8> text{};
  // The buffer holds '#', six hex digits and the terminator.
  std::snprintf(text.data(), text.size(), "#%02x%02x%02x", colour.red, colour.green, colour.blue);
  return text.data();
}

Rgb start_background(const std::optional<Rgb>& remembered, bool system_prefers_dark) {
  if (remembered) return *remembered;
  return system_prefers_dark ? kDarkPageBackground : kLightPageBackground;
}

bool prefers_dark(bool prefer_dark_setting, std::string_view theme_name) {
  return prefer_dark_setting || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
}

}  // namespace corvina
