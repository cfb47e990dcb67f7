// The page's zoom level: the steps Ctrl+= and Ctrl+- walk, the wheel's steps, and the level
// kept between runs. Levels are factors (1.0 is 100 %).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvina {

// A browser's steps between 50 % and 300 %.
inline constexpr std::array<double, 13> kZoomSteps{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
inline constexpr double kDefaultZoom = 1.0;

enum class ZoomChange { In, Out, Reset };

// The next level after `level` in the direction asked (the first step past it, so a level
// between two steps lands on one); the ends of the range hold.
double next_zoom(double level, ZoomChange change);

// The kept level as written by `zoom_text`; nothing for anything else or a level outside
// the range (a hand-edited file never zooms the page to nothing or to a blur).
std::optional<double> parse_zoom(std::string_view text);
std::string zoom_text(double level);

// Wheel turns with Ctrl held: a notched wheel gives whole steps, a touchpad small deltas
// that add up to one step per unit. Upwards (negative delta) zooms in, as in a browser.
class WheelZoom {
public:
  // The whole steps this delta completes: positive to zoom in, negative to zoom out.
  int steps(double delta_y);

private:
  double pending_ = 0.0;
};

}  // namespace corvina
