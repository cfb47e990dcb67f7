/*
 * Moves a zoom level along the fixed step table, reads and writes the kept level as two-decimal
 * text, and turns wheel deltas into whole steps. parse_zoom accepts what zoom_text writes, and
 * WheelZoom carries the leftover fraction from one call to the next.
 */
#include "core/page_zoom.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace corvina {
namespace {

// Levels closer than this count as the same step (0.67 is kept with two decimals).
constexpr double kSameLevel = 0.005;

}  // namespace

double next_zoom(double level, ZoomChange change) {
  switch (change) {
    case ZoomChange::Reset: return kDefaultZoom;
    case ZoomChange::In:
      for (const double step : kZoomSteps) {
        // A level within the margin of a step counts as on it, so zooming in from 0.999 skips 1.0
        // (not above 1.004) and returns 1.1.
        if (step > level + kSameLevel) return step;
      }
      return kZoomSteps.back();
    case ZoomChange::Out:
      for (auto step = kZoomSteps.rbegin(); step != kZoomSteps.rend(); ++step) {
        if (*step < level - kSameLevel) return *step;
      }
      return kZoomSteps.front();
  }
  return kDefaultZoom;
}

std::optional<double> parse_zoom(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  double level = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  // The same margin applies at both ends, so a stored 0.50 or 3.00 is still accepted.
  if (!std::isfinite(level) || level < kZoomSteps.front() - kSameLevel || level > kZoomSteps.back() + kSameLevel) {
    return std::nullopt;
  }
  return level;
}

std::string zoom_text(double level) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", level);
  return text;
}

int WheelZoom::steps(double delta_y) {
  // A turn the other way starts again from nothing.
  if ((delta_y < 0) != (pending_ < 0)) pending_ = 0.0;
  pending_ += delta_y;
  // Truncation keeps the sign. Deltas of 0.4, 0.4 and 0.4 bring pending to 1.2, which gives one
  // whole unit, leaves 0.2 and returns -1, a step out.
  const int whole = static_cast<int>(std::trunc(pending_));
  pending_ -= whole;
  return -whole;
}

}  // namespace corvina
