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
  struct Case { uint32_t x, y, w, h, ew, eh; };
  const Case cases[] = {
      {0, 0, 5, 4, 5, 4},   // whole picture
      {5, 0, 3, 3, 0, 3},   // starts at the right edge: 0 wide
      {0, 9, 3, 3, 3, 0},   // starts below: 0 high
      {3, 1, 10, 10, 2, 3}, // cut at the right and bottom edges
      {1, 1, 2, 2, 2, 2},
  };
  for (const Case& c : cases) {
    Picture q = p.crop(c.x, c.y, c.w, c.h);
    EXPECT_EQ(q.w, c.ew);
    EXPECT_EQ(q.h, c.eh);
    ASSERT_EQ(q.bytes.size(), size_t(c.ew) * c.eh * 4);
    for (uint32_t r = 0; r < q.h; ++r)
      for (uint32_t i = 0; i < q.w * 4; ++i)
        EXPECT_EQ(q.row(r)[i], p.row(c.y + r)[c.x * 4 + i]);
  }
  EXPECT_EQ(p.crop(0, 0, 5, 4).bytes, p.bytes);
}
