// Reading order and the two compositions, against worked layouts computed by hand.
#include "grids/compose.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tb::grids {
namespace {

// Every pixel different: R, G from x, y; B tells pictures apart.
Picture marked(uint32_t w, uint32_t h, uint8_t tag) {
  Picture p = Picture::white(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = p.row(y) + size_t(x) * 4;
      px[0] = uint8_t(x);
      px[1] = uint8_t(y);
      px[2] = tag;
      px[3] = 255;
    }
  return p;
}

// The copy of the worked tables, pixel by pixel, independent of Picture::blit.
void copy(Picture& dst, const Picture& src, int sx, int sy, int w, int h, int dx, int dy) {
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j)
      std::memcpy(dst.row(uint32_t(dy + i)) + size_t(dx + j) * 4, src.row(uint32_t(sy + i)) + size_t(sx + j) * 4, 4);
}

bool is_white(const Picture& p, int x, int y) {
  const uint8_t* px = p.row(uint32_t(y)) + size_t(x) * 4;
  return px[0] == 255 && px[1] == 255 && px[2] == 255 && px[3] == 255;
}

TEST(GridOrder, RowsThenLeftToRight) {
  struct Case {
    const char* what;
    std::vector<Rect> boxes;
    std::vector<size_t> order;
  };
  const Case cases[] = {
      {"the worked example: B joins A's row, C starts one",
       {{300, 100, 10, 200}, {20, 130, 10, 100}, {20, 400, 10, 50}},
       {1, 0, 2}},
      {"none", {}, {}},
      {"drawn right to left on one row", {{500, 10, 50, 50}, {300, 10, 50, 50}, {100, 12, 50, 50}}, {2, 1, 0}},
      {"equal y and x keep the list order", {{5, 5, 10, 10}, {5, 5, 20, 20}}, {0, 1}},
      {"equal x in one row: by y", {{40, 20, 10, 50}, {40, 10, 10, 50}}, {1, 0}},
      {"30 rows of 90 overlap join a row 120 tall", {{0, 0, 10, 120}, {50, 90, 10, 90}}, {0, 1}},
      {"29 rows do not", {{0, 0, 10, 120}, {50, 91, 10, 90}}, {0, 1}},
      {"touching boxes are two rows", {{50, 0, 10, 100}, {0, 100, 10, 100}}, {0, 1}},
      {"joining through the union", {{90, 0, 10, 100}, {60, 40, 10, 100}, {0, 120, 10, 30}}, {2, 1, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(grid_order(c.boxes), c.order) << c.what;
  // The edge of the join test as rows: 30 of 90 joins, 29 starts a new row.
  const std::vector<Rect> joined{{0, 0, 10, 120}, {50, 90, 10, 90}}, apart{{0, 0, 10, 120}, {50, 91, 10, 90}};
  EXPECT_EQ(grid_rows(joined).size(), 1u);
  EXPECT_EQ(grid_rows(apart).size(), 2u);
}

TEST(ComposeInPlace, TheWorkedExampleCopyByCopy) {
  const Picture page = marked(100, 60, 0);
  const Picture a = marked(20, 50, 1), b = marked(40, 10, 2), c = marked(20, 10, 3);
  // Listed out of order: the composition orders them itself.
  const std::vector<GridShot> grids{{{10, 40, 20, 10}, c}, {{50, 15, 30, 10}, b}, {{10, 10, 20, 20}, a}};
  const Canvas got = compose_in_place(page, grids);
  ASSERT_TRUE(got.ok()) << got.error;
  ASSERT_EQ(got.picture.w, 110u);
  ASSERT_EQ(got.picture.h, 90u);

  Picture want = Picture::white(110, 90);
  copy(want, page, 0, 0, 100, 10, 0, 0);     // page rows above band 1
  copy(want, page, 0, 10, 10, 20, 0, 10);    // strip before A
  copy(want, a, 0, 0, 20, 50, 10, 10);       // picture A
  copy(want, page, 30, 10, 20, 20, 30, 10);  // strip before B
  copy(want, page, 50, 10, 30, 5, 50, 10);   // page above B
  copy(want, b, 0, 0, 40, 10, 50, 15);       // picture B
  copy(want, page, 50, 25, 30, 5, 50, 25);   // page below B
  copy(want, page, 80, 10, 20, 20, 90, 10);  // strip right of B
  copy(want, page, 0, 30, 100, 10, 0, 60);   // page rows between the bands
  copy(want, page, 0, 40, 10, 10, 0, 70);    // strip before C
  copy(want, c, 0, 0, 20, 10, 10, 70);       // picture C
  copy(want, page, 30, 40, 70, 10, 30, 70);  // strip right of C
  copy(want, page, 0, 50, 100, 10, 0, 80);   // page rows below the bands
  EXPECT_EQ(got.picture.bytes, want.bytes);

  // The white the worked example names.
  for (int y = 30; y < 60; ++y)
    for (int x : {0, 9, 30, 109}) EXPECT_TRUE(is_white(got.picture, x, y)) << x << "," << y;
  for (int y : {10, 14, 25, 29})
    for (int x = 80; x < 90; ++x) EXPECT_TRUE(is_white(got.picture, x, y)) << x << "," << y;
  for (int y : {0, 9, 60, 89}) EXPECT_TRUE(is_white(got.picture, 105, y));
}

TEST(ComposeInPlace, EdgeCases) {
  const Picture page = marked(100, 50, 0);
  {  // no boxes: the page itself
    const Canvas got = compose_in_place(page, {});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.picture.bytes, page.bytes);
    EXPECT_EQ(compose_in_place(Picture{}, {}).picture.w, 1u);  // at least 1 x 1
  }
  {  // a picture of the box's own size replaces the box
    const Picture g = marked(40, 20, 7);
    const Canvas got = compose_in_place(page, std::vector<GridShot>{{{20, 10, 40, 20}, g}});
    Picture want = page;
    copy(want, g, 0, 0, 40, 20, 20, 10);
    EXPECT_EQ(got.picture.bytes, want.bytes);
  }
  {  // narrower and shorter than its box: the band keeps its height
    const Picture g = marked(30, 15, 7);
    const Canvas got = compose_in_place(page, std::vector<GridShot>{{{20, 10, 40, 20}, g}});
    ASSERT_EQ(got.picture.w, 100u);
    ASSERT_EQ(got.picture.h, 50u);
    Picture want = Picture::white(100, 50);
    copy(want, page, 0, 0, 100, 10, 0, 0);
    copy(want, page, 0, 10, 20, 20, 0, 10);
    copy(want, g, 0, 0, 30, 15, 20, 10);
    copy(want, page, 60, 10, 40, 20, 50, 10);
    copy(want, page, 0, 30, 100, 20, 0, 30);
    EXPECT_EQ(got.picture.bytes, want.bytes);
  }
  {  // overlapping horizontally: no strip between, the second column right after the first picture
    const Picture g1 = marked(30, 20, 1), g2 = marked(30, 20, 2);
    const Canvas got = compose_in_place(page, std::vector<GridShot>{{{10, 10, 30, 20}, g1}, {{30, 10, 30, 20}, g2}});
    ASSERT_EQ(got.picture.w, 100u);
    Picture want = Picture::white(100, 50);
    copy(want, page, 0, 0, 100, 10, 0, 0);
    copy(want, page, 0, 10, 10, 20, 0, 10);
    copy(want, g1, 0, 0, 30, 20, 10, 10);
    copy(want, g2, 0, 0, 30, 20, 40, 10);
    copy(want, page, 60, 10, 30, 20, 70, 10);  // clipped at the canvas edge
    copy(want, page, 0, 30, 100, 20, 0, 30);
    EXPECT_EQ(got.picture.bytes, want.bytes);
  }
  {  // a box reaching past the page's right edge leaves no strip right of it, and its picture is whole
    const Picture g = marked(50, 20, 1);
    const Canvas got = compose_in_place(page, std::vector<GridShot>{{{80, 10, 40, 20}, g}});
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got.picture.w, 130u);
    EXPECT_EQ(got.picture.crop(80, 10, 50, 20).bytes, g.bytes);
    EXPECT_TRUE(is_white(got.picture, 129, 0));
  }
  {  // boxes that overlap near the right edge: the second picture is not cut either
    const Picture g1 = marked(40, 20, 1), g2 = marked(40, 20, 2);
    const Canvas got = compose_in_place(page, std::vector<GridShot>{{{50, 10, 40, 20}, g1}, {{60, 10, 40, 20}, g2}});
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got.picture.w, 130u);
    EXPECT_EQ(got.picture.crop(50, 10, 40, 20).bytes, g1.bytes);
    EXPECT_EQ(got.picture.crop(90, 10, 40, 20).bytes, g2.bytes);
  }
}

// Rows that share page rows are one band, so no picture is drawn over another: A stays whole.
TEST(ComposeInPlace, OneRowIsOneBandSoEveryPictureShowsWhole) {
  const Picture page = marked(250, 160, 0);
  const Picture a = marked(50, 300, 1), b = marked(50, 100, 2), c = marked(50, 30, 3);
  const std::vector<GridShot> grids{{{0, 0, 50, 100}, a}, {{200, 50, 50, 100}, b}, {{100, 120, 50, 30}, c}};
  // The left-to-the-implementer layout: one row in the reading order, A, C, B.
  EXPECT_EQ(grid_rows(std::vector<Rect>{grids[0].rect, grids[1].rect, grids[2].rect}).size(), 1u);
  const Canvas got = compose_in_place(page, grids);
  ASSERT_TRUE(got.ok());
  // Band 0 .. 150 grows by A's 200 extra rows.
  EXPECT_EQ(got.picture.h, 160u + 200u);
  Picture a_on_canvas = got.picture.crop(0, 0, 50, 300);
  EXPECT_EQ(a_on_canvas.bytes, a.bytes);
  // Two rows that overlap in page rows form one band as well.
  const std::vector<GridShot> stacked{{{0, 0, 50, 100}, a}, {{100, 90, 50, 60}, c}};
  EXPECT_EQ(grid_rows(std::vector<Rect>{stacked[0].rect, stacked[1].rect}).size(), 2u);
  const Canvas s = compose_in_place(page, stacked);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.picture.crop(0, 0, 50, 300).bytes, a.bytes);
}

TEST(ComposeBelow, PageThenEachGridUnderALine) {
  const Picture page = marked(100, 40, 0);
  const Picture g1 = marked(120, 30, 1), g2 = marked(60, 20, 2);
  // Drawn bottom first; composed top first.
  const Canvas got = compose_below(page, std::vector<GridShot>{{{0, 30, 10, 10}, g2}, {{0, 0, 10, 10}, g1}});
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got.picture.w, 120u);
  ASSERT_EQ(got.picture.h, 40u + 24 + 30 + 24 + 20);
  Picture want = Picture::white(120, 138);
  copy(want, page, 0, 0, 100, 40, 0, 0);
  for (int y : {40 + 11, 40 + 12, 40 + 13, 94 + 11, 94 + 12, 94 + 13})
    for (size_t x = 0; x < 120; ++x) std::memcpy(want.row(uint32_t(y)) + x * 4, kLineColour, 4);
  copy(want, g1, 0, 0, 120, 30, 0, 64);
  copy(want, g2, 0, 0, 60, 20, 0, 118);
  EXPECT_EQ(got.picture.bytes, want.bytes);
  EXPECT_EQ(compose_below(page, {}).picture.bytes, page.bytes);
}

// A box that scrolled both ways can ask for gigabytes: refused before anything is allocated.
TEST(Compose, CanvasesTooLargeAreRefusedWithAReason) {
  const Picture page = marked(10, 10, 0);
  Picture tall;  // only its size is read before the refusal
  tall.w = 40000;
  tall.h = 40000;
  const std::vector<GridShot> grids{{{0, 0, 5, 5}, tall}};
  const Canvas below = compose_below(page, grids);
  EXPECT_FALSE(below.ok());
  EXPECT_EQ(below.error,
            "The grids together would make a picture of 40000 x 40034 pixels, larger than one picture can be.");
  const Canvas in_place = compose_in_place(page, grids);
  EXPECT_FALSE(in_place.ok());
  EXPECT_EQ(in_place.error, too_large_text(40005, 40005));
  // 2^32 rows and more do not wrap around.
  std::vector<GridShot> many(3, GridShot{{0, 0, 1, 1}, Picture{}});
  for (GridShot& g : many) {
    g.picture.w = 1;
    g.picture.h = 0x7FFFFFFF;
  }
  EXPECT_FALSE(compose_below(page, many).ok());
  EXPECT_FALSE(compose_in_place(page, many).ok());
}

}  // namespace
}  // namespace tb::grids
