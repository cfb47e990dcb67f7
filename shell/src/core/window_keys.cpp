/*
 * Maps a key press to a window command by scanning a fixed shortcut table. The first entry with
 * the same keyval whose Ctrl requirement is met wins.
 */
#include "core/window_keys.h"

namespace corvina {
namespace {

struct Shortcut {
  unsigned keyval;
  bool needs_ctrl;  // false: with or without Ctrl
  WindowCommand command;
};

constexpr Shortcut kShortcuts[] = {
    {keysym::kEqual, true, WindowCommand::kZoomIn},
    {keysym::kPlus, true, WindowCommand::kZoomIn},
    {keysym::kKpAdd, true, WindowCommand::kZoomIn},
    {keysym::kMinus, true, WindowCommand::kZoomOut},
    {keysym::kUnderscore, true, WindowCommand::kZoomOut},
    {keysym::kKpSubtract, true, WindowCommand::kZoomOut},
    {keysym::k0, true, WindowCommand::kZoomReset},
    {keysym::kKp0, true, WindowCommand::kZoomReset},
    {keysym::kKpInsert, true, WindowCommand::kZoomReset},
    // Caps Lock or Shift turn Ctrl+R into Ctrl+"R".
    {keysym::kLowerR, true, WindowCommand::kReload},
    {keysym::kUpperR, true, WindowCommand::kReload},
    {keysym::kF5, false, WindowCommand::kReload},
};

}  // namespace

std::optional<WindowCommand> window_command(const KeyPress& press) {
  // Any extra modifier hands the key to the page. Shift is never read, so Ctrl+Shift+= still zooms
  // in.
  if (press.other) return std::nullopt;
  for (const Shortcut& shortcut : kShortcuts) {
    // F5 alone reloads, while a bare 0 without Ctrl returns nothing.
    if (shortcut.keyval == press.keyval && (press.ctrl || !shortcut.needs_ctrl)) return shortcut.command;
  }
  return std::nullopt;
}

}  // namespace corvina
