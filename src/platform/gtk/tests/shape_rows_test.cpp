/*
 * Checks the pixel rows that make up a rounded rectangle against a slow test of each pixel's
 * centre, then checks a few properties directly. Rows run from top to bottom, one span each.
 */
#include "platform/gtk/shape_rows.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace tb::gtk;

namespace {

// The same rule pixel by pixel: the centre lies inside the rounded rectangle.
bool inside(int w, int h, int r, int x, int y) {
  const double cx = x + 0.5, cy = y + 0.5;
  // Finds the nearest point of the rectangle shrunk by r on every side; in the straight parts that
  // is the centre itself, at distance 0. The radius must not exceed half the shorter side, or the
  // clamp bounds would cross.
  const double nx = std::clamp(cx, double(r), double(w - r)), ny = std::clamp(cy, double(r), double(h - r));
  return (cx - nx) * (cx - nx) + (cy - ny) * (cy - ny) <= double(r) * r;
}

}  // namespace

TEST(ShapeRows, RoundedRectangleHoldsExactlyThePixelsInsideIt) {
  struct Case {
    int w, h, r;
  };
  for (const Case c : {Case{600, 64, 16}, Case{900, 96, 24}, Case{40, 10, 16}, Case{7, 7, 0}, Case{33, 20, 5}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " r" + std::to_string(c.r));
    // An oversized radius is cut to half the shorter side: 40x10 with 16 uses 5.
    const int r = std::min(c.r, std::min(c.w, c.h) / 2);
    std::vector<PixelRow> want;
    for (int y = 0; y < c.h; ++y) {
      int x0 = 0;
      while (x0 < c.w && !inside(c.w, c.h, r, x0, y)) ++x0;
      int n = 0;
      while (x0 + n < c.w && inside(c.w, c.h, r, x0 + n, y)) ++n;
      if (n > 0) want.push_back({x0, y, n});
    }
    EXPECT_EQ(rounded_rect_rows(c.w, c.h, c.r), want);
  }
}

TEST(ShapeRows, CornersAreCutAndTheMiddleIsWhole) {
  const std::vector<PixelRow> rows = rounded_rect_rows(600, 64, 16);
  ASSERT_EQ(rows.size(), 64u);
  EXPECT_GT(rows.front().x, 0);  // the corner pixel is outside
  // The gap on the right equals the gap on the left.
  EXPECT_EQ(rows.front().x + rows.front().w, 600 - rows.front().x);
  EXPECT_EQ(rows[32], (PixelRow{0, 32, 600}));
  EXPECT_TRUE(rounded_rect_rows(0, 10, 4).empty());
}
