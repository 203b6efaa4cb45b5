#include <gtest/gtest.h>

#include <algorithm>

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

}  // namespace

TEST(ToFrameScale, CopiesOfTheFrameAreScaledOtherShapesKeptWithoutFiller) {
  struct Case {
    uint32_t w, h;          // the picture
    uint32_t out_w, out_h;  // what the 640 x 480 session gets
  } cases[] = {
      {640, 480, 640, 480},    // same size: unchanged
      {320, 240, 640, 480},    // same shape: scaled to the frame
      {1281, 960, 640, 480},   // a pixel of rounding is the same shape
      {630, 480, 630, 480},    // a crop 10 columns narrower: as it is
      {650, 470, 650, 470},    // a little larger one way, smaller the other
      {480, 640, 480, 640},    // portrait: as it is
      {1280, 480, 1280, 480},  // wide: as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Picture in = solid(c.w, c.h, 30);
    const Picture out = to_frame_scale(in, 640, 480);
    ASSERT_EQ(out.w, c.out_w);
    ASSERT_EQ(out.h, c.out_h);
    // Nothing white was added: every pixel is the picture's own grey.
    EXPECT_EQ(std::count(out.bytes.begin(), out.bytes.end(), uint8_t(30)), ptrdiff_t(out.bytes.size() / 4 * 3));
    Picture moved = in;
    const uint8_t* bytes = moved.bytes.data();
    const Picture taken = to_frame_scale(std::move(moved), 640, 480);
    EXPECT_EQ(taken.bytes.data() == bytes, c.out_w == c.w && c.out_h == c.h) << "no copy when nothing is scaled";
  }
}

TEST(Bounds, TheLongerSideAndTheCanvasBytes) {
  EXPECT_TRUE(box_fits({0, 0, 29999, 1000}));
  EXPECT_FALSE(box_fits({0, 0, 30000, 1000}));
  EXPECT_FALSE(box_fits({-1, 0, 29999, 1000}));
  EXPECT_TRUE(box_fits({0, 0, 1920, 29999}));
  EXPECT_FALSE(box_fits({0, 0, 29999, 29999}));  // more bytes than a canvas may hold
}
