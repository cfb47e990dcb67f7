// The main window's own keyboard shortcuts, in one table: which key with which modifiers runs
// which command. Keys are X keysyms, the key values GDK hands over (the GTK glue checks that its
// names match these numbers). No GTK here.
#pragma once

#include <optional>

namespace corvina {

enum class WindowCommand { kZoomIn, kZoomOut, kZoomReset, kReload };

struct KeyPress {
  unsigned keyval = 0;
  bool ctrl = false;
  bool shift = false;
  bool other = false;  // Alt, Super, Hyper or Meta held as well
};

namespace keysym {
inline constexpr unsigned kPlus = 0x02b;
inline constexpr unsigned kMinus = 0x02d;
inline constexpr unsigned k0 = 0x030;
inline constexpr unsigned kEqual = 0x03d;
inline constexpr unsigned kUpperR = 0x052;
inline constexpr unsigned kUnderscore = 0x05f;
inline constexpr unsigned kLowerR = 0x072;
inline constexpr unsigned kKpInsert = 0xff9e;
inline constexpr unsigned kKpAdd = 0xffab;
inline constexpr unsigned kKpSubtract = 0xffad;
inline constexpr unsigned kKp0 = 0xffb0;
inline constexpr unsigned kF5 = 0xffc2;
}  // namespace keysym

// The command of a key press, or nothing when the key belongs to the page. Shift never changes
// the answer ("+" is Shift+"=" on many layouts; Shift+F5 and Ctrl+Shift+R reload as in a
// browser); Alt, Super and the like always leave the key to the page.
std::optional<WindowCommand> window_command(const KeyPress& press);

}  // namespace corvina
