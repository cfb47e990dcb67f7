#include "core/page_zoom.h"

#include <gtest/gtest.h>

#include <optional>

namespace corvina {
namespace {

TEST(PageZoom, WalksTheStepsAndHoldsAtTheEnds) {
  struct Case {
    double level;
    ZoomChange change;
    double expected;
  };
  const Case cases[] = {
      {1.0, ZoomChange::In, 1.1},
      {1.1, ZoomChange::In, 1.25},
      {2.5, ZoomChange::In, 3.0},
      {3.0, ZoomChange::In, 3.0},
      {1.0, ZoomChange::Out, 0.9},
      {0.67, ZoomChange::Out, 0.5},
      {0.5, ZoomChange::Out, 0.5},
      {0.75, ZoomChange::Out, 0.67},
      // A level between steps (or a rounded one read back) lands on the next step.
      {1.2, ZoomChange::In, 1.25},
      {1.2, ZoomChange::Out, 1.1},
      {0.666, ZoomChange::In, 0.75},
      {0.666, ZoomChange::Out, 0.5},
      {2.2, ZoomChange::Reset, 1.0},
      {0.5, ZoomChange::Reset, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(next_zoom(c.level, c.change), c.expected) << c.level << " " << static_cast<int>(c.change);
  }
}

TEST(PageZoom, EveryStepFromTheDefaultIsReachedAndLeftAgain) {
  double level = kDefaultZoom;
  while (level < kZoomSteps.back()) level = next_zoom(level, ZoomChange::In);
  EXPECT_DOUBLE_EQ(level, 3.0);
  int outs = 0;
  while (level > kZoomSteps.front()) {
    level = next_zoom(level, ZoomChange::Out);
    ++outs;
  }
  EXPECT_EQ(outs, static_cast<int>(kZoomSteps.size()) - 1);
}

TEST(PageZoom, KeepsOnlyLevelsInsideTheRange) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"1.25\n", 1.25},      {"0.50", 0.5},        {"3.00", 3.0},
      {"0.67", 0.67},        {"1", 1.0},           {"0.2", std::nullopt},
      {"3.5", std::nullopt}, {"-1", std::nullopt}, {"nan", std::nullopt},
      {"inf", std::nullopt}, {"", std::nullopt},   {"1.25x", std::nullopt},
      {"big", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_zoom(c.text), c.expected) << c.text;
  for (const double step : kZoomSteps) EXPECT_DOUBLE_EQ(*parse_zoom(zoom_text(step)), step);
}

TEST(PageZoom, WheelNotchesAndTouchpadDeltasMakeWholeSteps) {
  WheelZoom notched;
  EXPECT_EQ(notched.steps(-1.0), 1);  // up: in
  EXPECT_EQ(notched.steps(1.0), -1);  // down: out
  EXPECT_EQ(notched.steps(-2.0), 2);

  WheelZoom touchpad;
  EXPECT_EQ(touchpad.steps(-0.4), 0);
  EXPECT_EQ(touchpad.steps(-0.4), 0);
  EXPECT_EQ(touchpad.steps(-0.4), 1);
  // Turning back forgets what was left over the other way.
  EXPECT_EQ(touchpad.steps(0.6), 0);
  EXPECT_EQ(touchpad.steps(0.6), -1);
}

}  // namespace
}  // namespace corvina
