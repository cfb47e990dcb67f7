/*
 * Tests the window background helpers. parse_css_rgb accepts only the exact "rgb(r, g, b)" text
 * with components 0 to 255 and one space after each comma, and returns nullopt for anything else.
 * css_rgb and hex_rgb format colours. start_background picks the starting colour, and prefers_dark
 * reads the dark preference from GTK settings.
 */
#include "core/window_background.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvina {
namespace {

TEST(WindowBackground, ReadsTheEnginesComputedColours) {
  struct Case {
    const char* text;
    std::optional<Rgb> expected;
  };
  const Case cases[] = {
      {"rgb(255, 255, 255)", Rgb{255, 255, 255}},
      {"rgb(42, 48, 60)", Rgb{42, 48, 60}},
      {"rgb(0, 0, 0)", Rgb{0, 0, 0}},
      // Anything else is not remembered: transparency, other forms, out of range, junk.
      {"rgba(0, 0, 0, 0)", std::nullopt},
      {"rgb(256, 0, 0)", std::nullopt},
      {"rgb(-1, 0, 0)", std::nullopt},
      {"rgb(1,2,3)", std::nullopt},
      {"rgb(1, 2)", std::nullopt},
      {"rgb(1, 2, 3) ", std::nullopt},
      {"rgb(1, 2, 3, 4)", std::nullopt},
      {"#ffffff", std::nullopt},
      {"", std::nullopt},
      {"rgb(", std::nullopt},
  };
  // Each failing check prints its input text, so the failure names its case.
  for (const Case& c : cases) EXPECT_EQ(parse_css_rgb(c.text), c.expected) << c.text;
}

TEST(WindowBackground, WritesWhatItReads) {
  // Round trip: css_rgb must write the exact form that parse_css_rgb accepts, or these colours
  // would no longer be recognised.
  for (const Rgb colour : {kLightPageBackground, kDarkPageBackground, Rgb{1, 2, 3}}) {
    EXPECT_EQ(parse_css_rgb(css_rgb(colour)), colour);
  }
  // Two lowercase hex digits per channel: 42, 48, 60 become 2a, 30, 3c.
  EXPECT_EQ(hex_rgb(kDarkPageBackground), "#2a303c");
  EXPECT_EQ(hex_rgb(kLightPageBackground), "#ffffff");
}

TEST(WindowBackground, ARememberedColourWinsElseTheSystemsPreference) {
  // A remembered colour is used even when the system prefers dark.
  EXPECT_EQ(start_background(Rgb{1, 2, 3}, true), (Rgb{1, 2, 3}));
  EXPECT_EQ(start_background(std::nullopt, true), kDarkPageBackground);
  EXPECT_EQ(start_background(std::nullopt, false), kLightPageBackground);
}

TEST(WindowBackground, DarkPreferenceFromGtkSettings) {
  // The preference holds if the flag is set, or if the theme name carries a "-dark" or ":dark"
  // suffix.
  EXPECT_TRUE(prefers_dark(true, "Adwaita"));
  EXPECT_TRUE(prefers_dark(false, "Adwaita-dark"));
  EXPECT_TRUE(prefers_dark(false, "Adwaita:dark"));
  EXPECT_FALSE(prefers_dark(false, "Adwaita"));
  EXPECT_FALSE(prefers_dark(false, ""));
}

}  // namespace
}  // namespace corvina
