/*
 * Tests window_command, which maps one key press to a window command: zoom in, zoom out, zoom
 * reset or reload. It returns nullopt for keys the page should handle. A KeyPress is a keysym
 * followed by Ctrl, Shift and Alt flags, in that order, as the Alt cases show.
 */
#include "core/window_keys.h"

#include <gtest/gtest.h>

#include <optional>

namespace corvina {
namespace {

// Short aliases keep the table rows on one line each.
constexpr auto kIn = WindowCommand::kZoomIn;
constexpr auto kOut = WindowCommand::kZoomOut;
constexpr auto kReset = WindowCommand::kZoomReset;
constexpr auto kReload = WindowCommand::kReload;

// The name is printed when a case fails. expected is nullopt when the key belongs to the page.
struct Case {
  const char* name;
  KeyPress press;
  std::optional<WindowCommand> expected;
};

TEST(WindowKeys, ZoomWithCtrlReloadWithF5OrCtrlRAndLeaveEveryOtherKeyToThePage) {
  // The shifted and keypad forms of each zoom key give the same command. Keypad Insert counts as
  // keypad 0, because that is the keysym it sends with Num Lock off. Ctrl+R is matched on both
  // lower and upper R, because Caps Lock or Shift sends the uppercase keysym.
  const Case cases[] = {
      {"Ctrl+=", {keysym::kEqual, true}, kIn},
      {"Ctrl+Shift+= (\"+\")", {keysym::kPlus, true, true}, kIn},
      {"Ctrl+keypad +", {keysym::kKpAdd, true}, kIn},
      {"Ctrl+-", {keysym::kMinus, true}, kOut},
      {"Ctrl+Shift+- (\"_\")", {keysym::kUnderscore, true, true}, kOut},
      {"Ctrl+keypad -", {keysym::kKpSubtract, true}, kOut},
      {"Ctrl+0", {keysym::k0, true}, kReset},
      {"Ctrl+keypad 0", {keysym::kKp0, true}, kReset},
      {"Ctrl+keypad Insert (0 without Num Lock)", {keysym::kKpInsert, true}, kReset},
      {"F5", {keysym::kF5}, kReload},
      {"Shift+F5", {keysym::kF5, false, true}, kReload},
      {"Ctrl+F5", {keysym::kF5, true}, kReload},
      {"Ctrl+R", {keysym::kLowerR, true}, kReload},
      {"Ctrl+R with Caps Lock", {keysym::kUpperR, true}, kReload},
      {"Ctrl+Shift+R", {keysym::kUpperR, true, true}, kReload},
      // The page's: typing, and anything with Alt or Super.
      {"r", {keysym::kLowerR}, std::nullopt},
      {"R", {keysym::kUpperR, false, true}, std::nullopt},
      {"=", {keysym::kEqual}, std::nullopt},
      {"-", {keysym::kMinus}, std::nullopt},
      {"0", {keysym::k0}, std::nullopt},
      {"Alt+F5", {keysym::kF5, false, false, true}, std::nullopt},
      {"Ctrl+Alt+R", {keysym::kLowerR, true, false, true}, std::nullopt},
      {"Ctrl+Alt+=", {keysym::kEqual, true, false, true}, std::nullopt},
      {"Ctrl+A", {0x061, true}, std::nullopt},
      {"F4", {0xffc1}, std::nullopt},
  };
  // Each case is checked on its own, so one mismatch does not hide later ones.
  for (const Case& c : cases) EXPECT_EQ(window_command(c.press), c.expected) << c.name;
}

}  // namespace
}  // namespace corvina
