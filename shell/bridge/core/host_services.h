// What the built-in modules need from the desktop. The glue supplies GTK/GIO versions; tests
// supply recording ones. Plain C++ so that the modules stay testable without a display.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvina::bridge {

// Hands an address to the desktop's default handler. Returns an error text on failure.
struct UrlOpener {
  virtual ~UrlOpener() = default;
  virtual std::optional<std::string> open(const std::string& url) = 0;
};

struct PixelSize {
  int width = 0;
  int height = 0;
};

struct PixelPosition {
  int x = 0;
  int y = 0;
};

struct MonitorState {
  std::string name;
  PixelPosition position;  // physical pixels
  PixelSize size;          // physical pixels
  double scale_factor = 1.0;
};

// A snapshot of the main window; sizes and positions are physical pixels.
struct WindowState {
  std::string label;
  std::string title;
  PixelSize inner_size;
  PixelSize outer_size;
  PixelPosition inner_position;
  PixelPosition outer_position;
  double scale_factor = 1.0;
  bool fullscreen = false;
  bool maximized = false;
  bool minimized = false;
  bool visible = false;
  bool decorated = false;
  bool resizable = false;
  bool focused = false;
  std::optional<MonitorState> current_monitor;
  std::optional<MonitorState> primary_monitor;
  std::vector<MonitorState> monitors;
};

struct WindowInfo {
  virtual ~WindowInfo() = default;
  virtual WindowState query() const = 0;
};

}  // namespace corvina::bridge
