#include <gtest/gtest.h>

#include "stitch2d/picture.h"

using stitch2d::Gray;
using stitch2d::Picture;

namespace {

Gray gray(size_t w, size_t h, std::vector<uint8_t> px = {}) {
  Gray g;
  g.w = w;
  g.h = h;
  if (px.empty()) {
    px.resize(w * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + 3);
  }
  g.pixels = std::move(px);
  return g;
}

Picture solid(uint32_t w, uint32_t h, uint8_t v) {
  Picture p = Picture::white(w, h);
  for (size_t i = 0; i < p.bytes.size(); ++i)
    if (i % 4 != 3) p.bytes[i] = v;
  return p;
}

void set_grey(Picture& p, uint32_t x, uint32_t y, uint8_t v) {
  uint8_t* px = p.row(y) + size_t(x) * 4;
  px[0] = px[1] = px[2] = v;
}

}  // namespace

TEST(Gray, LumaWeightsAndAlphaIgnored) {
  const uint8_t a[] = {255, 255, 255, 0}, b[] = {255, 0, 0, 255}, c[] = {0, 255, 0, 9}, d[] = {0, 0, 255, 1};
  EXPECT_EQ(stitch2d::luma(a), 255u);
  EXPECT_EQ(stitch2d::luma(b), 76u);   // 77 * 255 >> 8
  EXPECT_EQ(stitch2d::luma(c), 149u);  // 150 * 255 >> 8
  EXPECT_EQ(stitch2d::luma(d), 28u);   // 29 * 255 >> 8
}

TEST(Gray, DownsampleSizesAndMeans) {
  // 10 x 10 by 3: 3 x 3, column 9 and row 9 unused.
  Gray g = gray(10, 10);
  Gray d = g.downsample(3);
  ASSERT_EQ(d.w, 3u);
  ASSERT_EQ(d.h, 3u);
  for (size_t j = 0; j < 3; ++j)
    for (size_t i = 0; i < 3; ++i) {
      uint32_t sum = 0;
      for (size_t y = 3 * j; y < 3 * j + 3; ++y)
        for (size_t x = 3 * i; x < 3 * i + 3; ++x) sum += g.at(x, y);
      EXPECT_EQ(d.at(i, j), sum / 9);
    }
  Gray g2 = g;  // changing column 9 and row 9 changes nothing
  for (size_t k = 0; k < 10; ++k) g2.pixels[k * 10 + 9] = g2.pixels[90 + k] = 0;
  EXPECT_EQ(g2.downsample(3).pixels, d.pixels);

  struct Case {
    size_t w, h, k, ew, eh;
    std::vector<uint8_t> src, want;
  };
  std::vector<uint8_t> p25(25);
  uint32_t s25 = 0;
  for (size_t i = 0; i < 25; ++i) s25 += (p25[i] = uint8_t(i * 9));
  const Case cases[] = {
      {5, 5, 8, 1, 1, p25, {uint8_t(s25 / 25)}},                // smaller than k: one block of what exists
      {0, 0, 2, 1, 1, {}, {0}},                                 // no pixels: one black pixel
      {2, 1, 2, 1, 1, {1, 2}, {1}},                             // the mean is truncated
      {3, 2, 1, 3, 2, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},  // k = 1 copies
      {3, 2, 0, 3, 2, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {5, 4, 2, 2, 2, {0, 2, 4, 6, 9, 0, 2, 4, 6, 9, 1, 1, 1, 1, 9, 3, 3, 3, 3, 9}, {1, 5, 2, 2}},
  };
  for (const Case& c : cases) {
    Gray src;
    src.w = c.w;
    src.h = c.h;
    src.pixels = c.src;
    Gray out = src.downsample(c.k);
    EXPECT_EQ(out.w, c.ew);
    EXPECT_EQ(out.h, c.eh);
    EXPECT_EQ(out.pixels, c.want) << c.w << "x" << c.h << " by " << c.k;
  }
}

TEST(Picture, Detail) {
  EXPECT_EQ(solid(1, 50, 0).detail(), 0u);
  EXPECT_EQ(solid(50, 1, 0).detail(), 0u);
  EXPECT_EQ(solid(40, 40, 123).detail(), 0u);
  // 3 x 3: only sample (0, 0); right neighbour differs by 10, lower by 20.
  Picture p = solid(3, 3, 100);
  set_grey(p, 1, 0, 110);
  set_grey(p, 0, 1, 80);
  set_grey(p, 2, 2, 0);  // not a neighbour of any sample
  EXPECT_EQ(p.detail(), 30u);
}

TEST(Picture, FlatChangeOnly) {
  const Picture white = solid(100, 100, 255);
  Picture stripes = white;
  for (uint32_t y = 30; y < 70; ++y)
    for (uint32_t x = 30; x < 70; ++x) set_grey(stripes, x, y, x % 2 ? 255 : 0);
  EXPECT_TRUE(white.flat_change_only(stripes));   // changes lie in flat white of a
  EXPECT_FALSE(stripes.flat_change_only(white));  // in b they lie on edges
  EXPECT_FALSE(white.flat_change_only(white));    // nothing changed
  EXPECT_FALSE(solid(3, 100, 0).flat_change_only(solid(3, 100, 200)));
  EXPECT_FALSE(white.flat_change_only(solid(100, 99, 255)));

  // A flat square of 100 changing by 8 or by 9.
  struct Case {
    int delta;
    bool want;
  };
  for (const Case c : {Case{8, false}, Case{9, true}}) {
    const Picture a = solid(60, 60, 100);
    Picture b = a;
    for (uint32_t y = 10; y < 30; ++y)
      for (uint32_t x = 10; x < 30; ++x) set_grey(b, x, y, uint8_t(100 + c.delta));
    EXPECT_EQ(a.flat_change_only(b), c.want) << c.delta;
  }
}

TEST(Picture, FlatChangeModeTieGoesToHigherBin) {
  // Two flat areas of a (tones 40 and 200) change equally often: the mode is the
  // higher bin, so only half the changes lie in the window: not a flat change.
  // With the lower area a little larger, its bin wins: still only ~half.
  // A single tone (all changes in one bin) passes.
  Picture a = solid(80, 80, 40);
  for (uint32_t y = 0; y < 80; ++y)
    for (uint32_t x = 40; x < 80; ++x) set_grey(a, x, y, 200);
  Picture b = a;
  for (uint32_t y = 20; y < 40; ++y)
    for (uint32_t x = 10; x < 70; ++x) set_grey(b, x, y, x < 40 ? 90 : 150);
  // Both tones 40 and 200 change: 95 % cannot lie within one bin.
  EXPECT_FALSE(a.flat_change_only(b));
  Picture c = a;
  for (uint32_t y = 20; y < 40; ++y)
    for (uint32_t x = 44; x < 70; ++x) set_grey(c, x, y, 150);
  EXPECT_TRUE(a.flat_change_only(c));
}

TEST(Gray, FastPathsMatchThePlainMeans) {
  uint32_t seed = 9;
  auto rnd = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  struct Size {
    uint32_t w, h;
  };
  for (const Size sz : {Size{1, 1}, Size{17, 3}, Size{33, 35}, Size{70, 41}, Size{129, 66}}) {
    Picture p = Picture::white(sz.w, sz.h);
    for (uint8_t& b : p.bytes) b = uint8_t(rnd());
    const Gray g = stitch2d::gray_of(p);
    for (uint32_t y = 0; y < sz.h; ++y)
      for (uint32_t x = 0; x < sz.w; ++x) ASSERT_EQ(g.at(x, y), stitch2d::luma(p.row(y) + size_t(x) * 4));
    for (size_t k : {2u, 3u, 8u, 16u, 64u}) {
      const Gray d = g.downsample(k);
      ASSERT_EQ(d.w, std::max<size_t>(1, g.w / k));
      ASSERT_EQ(d.h, std::max<size_t>(1, g.h / k));
      for (size_t j = 0; j < d.h; ++j)
        for (size_t i = 0; i < d.w; ++i) {
          uint64_t sum = 0, n = 0;
          for (size_t y = k * j; y < std::min(g.h, k * (j + 1)); ++y)
            for (size_t x = k * i; x < std::min(g.w, k * (i + 1)); ++x, ++n) sum += g.at(x, y);
          ASSERT_EQ(d.at(i, j), sum / n) << sz.w << "x" << sz.h << " by " << k;
        }
    }
  }
}
