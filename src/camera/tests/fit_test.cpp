#include <gtest/gtest.h>

#include "camera/fit.h"
#include "camera/service.h"

using namespace tb::camera;
using stitch2d::Picture;

namespace {

Picture solid(uint32_t w, uint32_t h, uint8_t v) {
  Picture p = Picture::white(w, h);
  for (size_t i = 0; i < p.bytes.size(); i += 4) p.bytes[i] = p.bytes[i + 1] = p.bytes[i + 2] = v;
  return p;
}

// The box of pixels that are not white.
struct Ink {
  uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
};
Ink ink_of(const Picture& p) {
  Ink k;
  for (uint32_t y = 0; y < p.h; ++y)
    for (uint32_t x = 0; x < p.w; ++x)
      if (p.row(y)[size_t(x) * 4] != 255) {
        k.x0 = std::min(k.x0, x), k.y0 = std::min(k.y0, y);
        k.x1 = std::max(k.x1, x + 1), k.y1 = std::max(k.y1, y + 1);
      }
  return k;
}

}  // namespace

TEST(FitTo, KeepsTheAspectAndPadsWithWhite) {
  struct Case {
    uint32_t w, h;  // the picture
    Ink ink;        // where it lands in a 640 x 480 frame
  } cases[] = {
      {640, 480, {0, 0, 640, 480}},     // same size: unchanged
      {320, 240, {0, 0, 640, 480}},     // same shape: scaled to fill
      {1281, 960, {0, 0, 640, 480}},    // a pixel of rounding is the same shape
      {480, 640, {140, 0, 500, 480}},   // portrait: 360 x 480, centred
      {1280, 480, {0, 120, 640, 360}},  // wide: 640 x 240, centred
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Picture out = fit_to(solid(c.w, c.h, 30), 640, 480);
    ASSERT_EQ(out.w, 640u);
    ASSERT_EQ(out.h, 480u);
    const Ink k = ink_of(out);
    EXPECT_EQ(k.x0, c.ink.x0);
    EXPECT_EQ(k.y0, c.ink.y0);
    EXPECT_EQ(k.x1, c.ink.x1);
    EXPECT_EQ(k.y1, c.ink.y1);
    EXPECT_EQ(out.row(k.y0)[size_t(k.x0) * 4 + 3], 255);  // opaque
  }
}

TEST(Bounds, TheLongerSideAndTheCanvasBytes) {
  EXPECT_TRUE(box_fits({0, 0, 29999, 1000}));
  EXPECT_FALSE(box_fits({0, 0, 30000, 1000}));
  EXPECT_FALSE(box_fits({-1, 0, 29999, 1000}));
  EXPECT_TRUE(box_fits({0, 0, 1920, 29999}));
  EXPECT_FALSE(box_fits({0, 0, 29999, 29999}));  // more bytes than a canvas may hold
}
