/*
 * Pins down the pure arithmetic of placing a capture: where the control bar goes, how logical
 * sizes become pixels, which display a full capture takes and how long to wait before the grab.
 * The tests share no state, and expected values are literals, so a changed size or gap must be
 * changed here too.
 */
#include "capture/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tb::capture {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(BarPlacement, BelowAboveOrInsideTheSelection) {
  const Rect screen{0, 0, 1920, 1080};
  const std::vector<MonitorInfo> one{{screen, {0, 0, 1920, 1040}, true}};
  struct Case {
    const char* what;
    Rect selection;
    double scale;
    std::vector<MonitorInfo> monitors;
    Rect want;
  };
  // At scale 1 the bar is 600x64 with a gap of 8. "below" centres it: x = 100 + (800 - 600) / 2 =
  // 200, y = 100 + 600 + 8 = 708. "above" applies when below would end at 1072, past the work
  // area's 1040: y = 900 - 8 - 64 = 828.
  const Case cases[] = {
      {"below", {100, 100, 800, 600}, 1.0, one, {200, 708, 600, 64}},
      {"fills the work area: inside at the top", {0, 0, 1920, 1040}, 1.0, one, {660, 8, 600, 64}},
      {"above", {100, 900, 800, 100}, 1.0, one, {200, 828, 600, 64}},
      {"scale 1.5: larger and further away", {100, 100, 800, 600}, 1.5, one, {50, 712, 900, 96}},
      {"centre on the task bar: the virtual screen", {100, 1045, 200, 30}, 1.0, one, {0, 973, 600, 64}},
      {"work area narrower than the bar: its left edge",
       {1100, 100, 100, 100},
       1.0,
       {{{1000, 0, 500, 800}, {1000, 0, 500, 800}, false}},
       {1000, 208, 600, 64}},
      {"second monitor's work area",
       {-1500, 500, 400, 100},
       1.0,
       {one[0], {{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1050}, false}},
       {-1600, 608, 600, 64}},
  };
  for (const Case& c : cases) EXPECT_EQ(place_bar(c.selection, c.scale, c.monitors, screen), c.want) << c.what;
}

// With no monitors the virtual screen is the area. The first selection's right edge exceeds 32
// bits, so the sums need a wider type.
TEST(BarPlacement, ExtremeSelectionsStayIn32Bits) {
  const Rect screen{0, 0, 1920, 1080};
  const Rect r = place_bar({kMax - 10, kMax - 10, kMax, kMax}, 1.0, {}, screen);
  EXPECT_EQ(r.w, 600);
  EXPECT_EQ(r.x, 1320);                                                      // clamped into the area
  EXPECT_EQ(place_bar({kMin, kMin, 10, 10}, 1.0, {}, screen).y, kMin + 18);  // below it, far off the area
}

TEST(ScaledPx, TruncatesAndSaturates) {
  struct Case {
    double logical, scale;
    int32_t want;
  };
  // 8 x 1.33 is 10.64 and gives 10, not 11.
  const Case cases[] = {
      {600, 1.5, 900},    {8, 1.33, 10},       {64, 1.25, 80}, {600, std::nan(""), 0},
      {600, 1e300, kMax}, {600, -1e300, kMin}, {8, -1.5, -12},
  };
  for (const Case& c : cases) EXPECT_EQ(scaled_px(c.logical, c.scale), c.want) << c.logical << " x " << c.scale;
}

TEST(FullTarget, TheDisplayUnderThePointer) {
  const Rect screen{-1920, 0, 3840, 1080};
  const std::vector<MonitorInfo> monitors{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true},
                                          {{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1080}, false}};
  EXPECT_EQ(full_target({-5, 1070}, monitors, screen), (Rect{-1920, 0, 1920, 1080}));  // task bar included
  // The height is 1080, not the work area's 1040.
  EXPECT_EQ(full_target({0, 0}, monitors, screen), (Rect{0, 0, 1920, 1080}));
  // Right edges are exclusive: x = 1920 is already outside the first display.
  EXPECT_EQ(full_target({1920, 5}, monitors, screen), screen);  // on no display
}

TEST(CaptureWait, FixedPausePlusTheDelay) {
  EXPECT_EQ(capture_wait_ms(std::nullopt), 280u);
  EXPECT_EQ(capture_wait_ms(3000), 3280u);
  // 4294967295 + 280 needs a 64-bit result.
  EXPECT_EQ(capture_wait_ms(std::numeric_limits<uint32_t>::max()), 4294967575u);  // no overflow
}

}  // namespace
}  // namespace tb::capture
