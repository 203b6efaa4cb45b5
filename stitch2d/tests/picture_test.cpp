#include "stitch2d/picture.h"

#include <gtest/gtest.h>

using stitch2d::Picture;

namespace {

Picture numbered(uint32_t w, uint32_t h) {
  std::vector<uint8_t> b(size_t(w) * h * 4);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i);
  return Picture::make(w, h, std::move(b));
}

}  // namespace

TEST(Picture, MakeRefusesWrongBufferSize) {
  EXPECT_THROW(Picture::make(2, 2, std::vector<uint8_t>(15)), stitch2d::BufferSizeError);
  EXPECT_NO_THROW(Picture::make(0, 7, {}));
  try {
    Picture::make(1, 1, {});
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "RGBA buffer size");
  }
  // 2^32-1 squared times 4 overflows 64 bits only in a careless multiply.
  EXPECT_THROW(Picture::make(0xFFFFFFFFu, 0xFFFFFFFFu, {}), stitch2d::BufferSizeError);
}

TEST(Picture, WhiteIsAllOnes) {
  Picture p = Picture::white(3, 2);
  ASSERT_EQ(p.bytes.size(), 24u);
  for (uint8_t v : p.bytes) EXPECT_EQ(v, 255);
}

TEST(Picture, CropClampsIntoThePicture) {
  const Picture p = numbered(5, 4);
  struct Case {
    uint32_t x, y, w, h, ew, eh;
  };
  const Case cases[] = {
      {0, 0, 5, 4, 5, 4},    // whole picture
      {5, 0, 3, 3, 0, 3},    // starts at the right edge: 0 wide
      {0, 9, 3, 3, 3, 0},    // starts below: 0 high
      {3, 1, 10, 10, 2, 3},  // cut at the right and bottom edges
      {1, 1, 2, 2, 2, 2},
  };
  for (const Case& c : cases) {
    Picture q = p.crop(c.x, c.y, c.w, c.h);
    EXPECT_EQ(q.w, c.ew);
    EXPECT_EQ(q.h, c.eh);
    ASSERT_EQ(q.bytes.size(), size_t(c.ew) * c.eh * 4);
    for (uint32_t r = 0; r < q.h; ++r)
      for (uint32_t i = 0; i < q.w * 4; ++i) EXPECT_EQ(q.row(r)[i], p.row(c.y + r)[c.x * 4 + i]);
  }
  EXPECT_EQ(p.crop(0, 0, 5, 4).bytes, p.bytes);
}

// Against the rule itself: every pixel of the block whose both ends lie inside is copied.
TEST(Picture, BlitClipsEachPixelOnItsOwn) {
  const Picture src = numbered(6, 5);
  struct Case {
    int64_t sx, sy, w, h, dx, dy;
  };
  const Case cases[] = {
      {0, 0, 6, 5, 0, 0},    // whole
      {2, 1, 3, 2, 4, 3},    // cut by the destination's right and bottom edges
      {-2, -1, 5, 4, 1, 1},  // starts left of and above the source
      {1, 1, 4, 3, -3, -2},  // starts left of and above the destination
      {0, 0, 0, 5, 0, 0},    // zero wide
      {0, 0, 6, -1, 0, 0},   // negative height
      {9, 9, 3, 3, 0, 0},    // source wholly outside
      {0, 0, 3, 3, 7, 0},    // destination wholly outside
      {int64_t(1) << 40, 0, 2, 2, 0, 0},
  };
  for (const Case& c : cases) {
    Picture dst = Picture::white(7, 4);
    dst.blit(src, c.sx, c.sy, c.w, c.h, c.dx, c.dy);
    for (int64_t y = 0; y < 4; ++y)
      for (int64_t x = 0; x < 7; ++x) {
        const int64_t i = y - c.dy, j = x - c.dx, fx = c.sx + j, fy = c.sy + i;
        const bool copied = i >= 0 && i < c.h && j >= 0 && j < c.w && fx >= 0 && fx < 6 && fy >= 0 && fy < 5;
        for (int k = 0; k < 4; ++k)
          ASSERT_EQ(dst.row(uint32_t(y))[x * 4 + k], copied ? src.row(uint32_t(fy))[fx * 4 + k] : 255)
              << c.sx << "," << c.sy << " " << c.w << "x" << c.h << " -> " << c.dx << "," << c.dy << " at " << x << ","
              << y;
      }
  }
}
