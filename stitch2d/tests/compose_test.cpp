#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cstring>

#include "stitch2d/stitcher.h"
#include "synthetic_page.h"

using namespace stitch2d;
using stitch2d::testing::make_page;
using stitch2d::testing::same_pixels;
using stitch2d::testing::view_of;
using stitch2d::testing::ViewSpec;

namespace {

Picture solid(uint32_t w, uint32_t h, uint8_t v) {
  Picture p = Picture::white(w, h);
  for (size_t i = 0; i < p.bytes.size(); ++i)
    if (i % 4 != 3) p.bytes[i] = v;
  return p;
}

uint8_t red_at(const Picture& p, uint32_t x, uint32_t y) { return p.row(y)[size_t(x) * 4]; }

}  // namespace

TEST(ComposeTiles, EmptySingleAndTies) {
  const Composed e = compose_tiles({});
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.picture.w, 0u);
  EXPECT_EQ(e.picture.h, 0u);
  EXPECT_TRUE(e.picture.bytes.empty());
  EXPECT_EQ(Stitcher(0, Opts{}).compose().picture.w, 0u);

  const Picture one = make_page({50, 40, 2, 0});
  std::vector<Tile> single{{one, 7, -3}};
  EXPECT_TRUE(same_pixels(compose_tiles(single).picture, one));

  // Same place twice: every pixel ties and comes from the later tile.
  std::vector<Tile> twice{{solid(10, 10, 1), 0, 0}, {solid(10, 10, 2), 0, 0}};
  EXPECT_TRUE(same_pixels(compose_tiles(twice).picture, solid(10, 10, 2)));
}

TEST(ComposeTiles, TwoTilesSixtyApart) {
  std::vector<Tile> t{{solid(100, 100, 1), 0, 0}, {solid(100, 100, 2), 0, 60}};
  const Picture p = compose_tiles(t).picture;
  ASSERT_EQ(p.w, 100u);
  ASSERT_EQ(p.h, 160u);
  for (uint32_t y = 0; y < 160; ++y) EXPECT_EQ(red_at(p, 50, y), y < 80 ? 1 : 2) << y;
}

TEST(ComposeTiles, UncoveredCornersAreWhiteAndNegativePositionsShift) {
  std::vector<Tile> t{{solid(20, 20, 1), 0, 0}, {solid(20, 20, 2), -10, -15}};
  const Picture p = compose_tiles(t).picture;
  ASSERT_EQ(p.w, 30u);
  ASSERT_EQ(p.h, 35u);
  EXPECT_EQ(red_at(p, 29, 0), 255);  // top right: no tile
  EXPECT_EQ(red_at(p, 0, 34), 255);  // bottom left
  EXPECT_EQ(p.row(0)[29 * 4 + 3], 255);
  EXPECT_EQ(red_at(p, 0, 0), 2);
  EXPECT_EQ(red_at(p, 29, 34), 1);
}

TEST(ComposeTiles, TooLargeUnionIsAnErrorNotAnAbort) {
  struct Case {
    int64_t x, y;
  };
  for (const Case c : {Case{0, int64_t(1) << 31}, Case{int64_t(1) << 33, 0}, Case{INT64_MAX, 0}, Case{0, INT64_MIN}}) {
    std::vector<Tile> t{{solid(1, 1, 0), 0, 0}, {solid(1, 1, 0), c.x, c.y}};
    const Composed r = compose_tiles(t);
    EXPECT_EQ(r.error, ComposeError::CanvasTooLarge) << c.x << "," << c.y;
    EXPECT_TRUE(r.picture.bytes.empty());
  }
  EXPECT_STREQ(describe(ComposeError::CanvasTooLarge), "joined picture too large");
  // Just inside the limit by size arithmetic (not allocated here): 2^29 pixels.
  uint64_t w = 0, h = 0;
  std::vector<Tile> ok{{solid(1, 1, 0), 0, 0}, {solid(1, 1, 0), 0, (int64_t(1) << 29) - 1}};
  union_size(ok, &w, &h);
  EXPECT_EQ(w * h * 4, kMaxCanvasBytes);
}

TEST(StripSize, SixtyPercentRule) {
  auto counters = [](std::initializer_list<int> hits, uint32_t value) {
    std::array<uint32_t, kStripMax> c{};
    for (int i : hits) c[size_t(i)] = value;
    return c;
  };
  struct Case {
    std::array<uint32_t, kStripMax> c;
    uint32_t n;
    size_t want;
  };
  const Case cases[] = {
      {counters({0, 1, 2, 3, 4}, 10), 10, 0},  // nothing beyond index 4
      {counters({0, 2, 3, 5}, 10), 10, 0},     // last hit 5, only 4 of 6... 4*10 >= 36: strip
      {counters({0, 1, 3, 5}, 10), 10, 6},
      {counters({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 5), 5, 17},
      {counters({0, 1, 2, 3, 4, 5}, 6), 10, 6},  // exactly 60 %: a hit
      {counters({0, 1, 2, 3, 4, 5}, 5), 10, 0},  // 50 %: no hit
      {counters({2, 20}, 10), 10, 0},            // hits too sparse up to the last
      {counters({0, 1, 2, 3, 4, 5}, 10), 0, 0},  // no pairs measured
  };
  // The second case has 4 hits among 0..5 (0, 2, 3, 5): 40 >= 36, so 6 wide.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const size_t want = i == 1 ? 6 : cases[i].want;
    EXPECT_EQ(strip_size(cases[i].c, cases[i].n), want) << "case " << i;
  }
}

TEST(StitcherCompose, CutsExceptAtTheUnionsEdges) {
  // Three tiles of a downward scroll with margins top 10 and bottom 5: the first
  // keeps its top, the last its bottom, the middle one loses both.
  Stitcher s(0.0f, Opts{});
  s.tiles = {{solid(40, 100, 1), 0, 0}, {solid(40, 100, 2), 0, 50}, {solid(40, 100, 3), 0, 100}};
  s.top = 10;
  s.bottom = 5;
  const Picture p = s.compose().picture;
  ASSERT_EQ(p.h, 200u);
  ASSERT_EQ(p.w, 40u);
  // Tile 2 now covers rows 60..144, tile 1 rows 0..94, tile 3 rows 110..199.
  EXPECT_EQ(red_at(p, 20, 0), 1);
  EXPECT_EQ(red_at(p, 20, 199), 3);
  EXPECT_EQ(red_at(p, 20, 100), 2);
  // A single tile comes back unchanged.
  Stitcher one(0.0f, Opts{});
  one.tiles = {{make_page({30, 30, 4, 0}), 0, 0}};
  one.top = one.bottom = one.left = one.right = 5;
  EXPECT_TRUE(same_pixels(one.compose().picture, one.tiles[0].picture));
}

namespace {

// A still overlay: a dark panel with light bars like lines of text.
void draw_panel(Picture& p, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  for (uint32_t y = y0; y < y0 + h; ++y)
    for (uint32_t x = x0; x < x0 + w; ++x) {
      const uint32_t line = (y - y0) / 20;  // lines of uneven length, like text
      const bool bar = (y - y0) % 20 >= 6 && (y - y0) % 20 < 14 && x - x0 >= 8 && x - x0 < 20 + (line * 37) % (w - 28);
      std::memcpy(p.row(y) + size_t(x) * 4, bar ? "\xDC\xDC\xDC\xFF" : "\x1E\x28\x32\xFF", 4);
    }
}

}  // namespace

// Side columns and a badge that stay put while the page scrolls are shown once, where
// the first frame shows them; beside them the page comes from the neighbouring frames,
// and what no frame showed stays white.
TEST(StitcherCompose, StillPartsAreShownOnce) {
  struct Case {
    const char* name;
    uint32_t x, y, w, h;  // the overlay in the frame
    bool hides_page;      // the page under it is never seen
  };
  const Case cases[] = {
      {"left column", 0, 0, 120, 480, true},
      {"right column wider than a scroll bar", 540, 0, 100, 480, true},
      {"badge in the upper third", 250, 60, 160, 50, false},
  };
  const Picture page = make_page({640, 2400, 17, 0});
  const uint32_t W = 640, H = 480;
  const uint32_t ys[] = {0, 280, 560, 840};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stitcher s(0.0f, Opts{12.0f, 0.08f, false});
    for (uint32_t y : ys) {
      Picture f = view_of(page, 0, y, W, H);
      draw_panel(f, c.x, c.y, c.w, c.h);
      EXPECT_NE(s.push(std::move(f), kDirDown).kind, Outcome::Kind::Lost) << y;
    }
    const Composed got = s.compose();
    Picture want = view_of(page, 0, 0, W, ys[3] + H);
    if (c.hides_page)
      for (uint32_t y = H; y < want.h; ++y)
        for (uint32_t x = c.x; x < c.x + c.w; ++x) std::memcpy(want.row(y) + size_t(x) * 4, "\xFF\xFF\xFF\xFF", 4);
    draw_panel(want, c.x, c.y, c.w, c.h);
    ASSERT_EQ(got.picture.w, want.w);
    ASSERT_EQ(got.picture.h, want.h);
    size_t differ = 0;
    uint32_t fx = 0, fy = 0;
    for (uint32_t y = 0; y < want.h; ++y)
      for (uint32_t x = 0; x < want.w; ++x)
        if (std::memcmp(want.row(y) + size_t(x) * 4, got.picture.row(y) + size_t(x) * 4, 4) != 0 && !differ++)
          fx = x, fy = y;
    EXPECT_EQ(differ, 0u) << "first at " << fx << "," << fy;
  }
}

namespace {

struct Scroll {
  const char* name;
  std::vector<std::pair<uint32_t, uint32_t>> at;  // frame positions on the page
  ViewSpec view;
  uint8_t dir;
};

std::vector<std::pair<uint32_t, uint32_t>> long_run(uint32_t frames, uint32_t step) {
  std::vector<std::pair<uint32_t, uint32_t>> at;
  for (uint32_t i = 0; i < frames; ++i) at.push_back({0, i * step + (i % 3) * 5});
  return at;
}

// The page region that the frames cover, with header and footer once and the
// scroll bar's moving part cut away: the strip found is the thumb's columns up to
// the edge, so the two track columns left of the thumb stay (they never change).
Picture expected(const Picture& page, const Scroll& sc, uint32_t w, uint32_t h) {
  uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
  for (auto [x, y] : sc.at) {
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + w), y1 = std::max(y1, y + h);
  }
  ViewSpec v = sc.view;
  v.bar = 0;
  Picture whole = view_of(page, x0, y0, x1 - x0, y1 - y0, v);
  if (!sc.view.bar) return whole;
  Picture out = whole.crop(0, 0, whole.w - sc.view.bar + 2, whole.h);
  for (uint32_t y = 0; y < out.h; ++y)
    for (uint32_t x = out.w - 2; x < out.w; ++x) std::memcpy(out.row(y) + size_t(x) * 4, "\xE1\xE1\xE1\xFF", 4);
  return out;
}

}  // namespace

TEST(StitcherCompose, SyntheticScrollsStitchBackPixelForPixel) {
  const Picture page = make_page({1600, 4200, 41, 2});
  const uint32_t W = 640, H = 480;
  const Scroll scrolls[] = {
      {"vertical", {{0, 0}, {0, 300}, {0, 600}, {0, 900}, {0, 1200}}, {}, kDirDown},
      {"upward", {{0, 1200}, {0, 900}, {0, 600}, {0, 300}}, {}, kDirUp},
      {"horizontal", {{0, 500}, {250, 500}, {500, 500}, {750, 500}}, {}, kDirRight},
      {"sticky header", {{0, 0}, {0, 280}, {0, 560}, {0, 840}}, {56, 0, 0, 0, 0}, kDirDown},
      {"sticky footer", {{0, 0}, {0, 280}, {0, 560}, {0, 840}}, {0, 40, 0, 0, 0}, kDirDown},
      {"header, footer and scroll bar",
       {{0, 0}, {0, 260}, {0, 520}, {0, 780}, {0, 1040}},
       {50, 30, 14, 0, 0},
       kDirDown},
      {"uneven steps", {{0, 0}, {0, 133}, {0, 401}, {0, 457}, {0, 790}, {0, 1001}}, {48, 0, 12, 0, 0}, kDirDown},
      // Enough pairs that each thread measures several in turn, its tiles unpacked into
      // the same buffers one after another.
      {"long run", long_run(29, 127), {50, 30, 14, 0, 0}, kDirDown},
  };
  for (const Scroll& sc : scrolls) {
    Stitcher s(0.0f, Opts{12.0f, 0.08f, false});
    for (auto [x, y] : sc.at) {
      const Outcome o = s.push(view_of(page, x, y, W, H, sc.view), sc.dir);
      EXPECT_NE(o.kind, Outcome::Kind::Lost) << sc.name << " at " << x << "," << y;
    }
    s.flush();
    const Composed c = s.compose();
    ASSERT_TRUE(c.ok());
    const Picture want = expected(page, sc, W, H);
    EXPECT_EQ(c.picture.w, want.w) << sc.name;
    EXPECT_EQ(c.picture.h, want.h) << sc.name;
    EXPECT_TRUE(same_pixels(c.picture, want)) << sc.name;
  }
}

namespace {

// compose_tiles written out as plainly as it is described, for comparison.
Picture plain_compose(const std::vector<Tile>& tiles) {
  int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
  for (const Tile& t : tiles) {
    x0 = std::min(x0, t.x), y0 = std::min(y0, t.y);
    x1 = std::max(x1, t.x + int64_t(t.picture.w)), y1 = std::max(y1, t.y + int64_t(t.picture.h));
  }
  Picture out = Picture::white(uint32_t(x1 - x0), uint32_t(y1 - y0));
  for (int64_t Y = y0; Y < y1; ++Y)
    for (int64_t X = x0; X < x1; ++X) {
      double best = DBL_MAX;
      const Tile* pick = nullptr;
      for (const Tile& t : tiles) {
        const double w = t.picture.w, h = t.picture.h;
        if (X < t.x || X >= t.x + int64_t(w) || Y < t.y || Y >= t.y + int64_t(h)) continue;
        const double a = (double(X) - (double(t.x) + 0.5 * w)) / w, b = (double(Y) - (double(t.y) + 0.5 * h)) / h;
        const double d = a * a + b * b;
        if (d <= best) best = d, pick = &t;
      }
      if (pick)
        std::memcpy(out.row(uint32_t(Y - y0)) + (X - x0) * 4,
                    pick->picture.row(uint32_t(Y - pick->y)) + (X - pick->x) * 4, 4);
    }
  return out;
}

}  // namespace

TEST(ComposeTiles, SameAsThePlainRuleOnManyLayouts) {
  uint32_t seed = 5;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int layout = 0; layout < 60; ++layout) {
    std::vector<Tile> tiles;
    const bool stacked = layout % 3 == 0;  // one column of tiles: a vertical scroll
    const uint32_t w = 8 + rnd(30);
    for (uint32_t i = 0, n = 2 + rnd(5); i < n; ++i) {
      const uint32_t tw = stacked ? w : 5 + rnd(30), th = 5 + rnd(30);
      tiles.push_back({make_page({tw, th, uint32_t(layout * 10 + i), 3}), stacked ? 3 : int64_t(rnd(40)) - 20,
                       int64_t(rnd(60)) - 30});
    }
    if (layout % 5 == 0) tiles.push_back(tiles[0]);  // an exact duplicate: ties everywhere
    const Picture want = plain_compose(tiles);
    ASSERT_TRUE(same_pixels(compose_tiles(tiles).picture, want)) << "layout " << layout;
    // Packed tiles (every other one, as a run leaves them) compose to the same picture.
    for (size_t i = 0; i < tiles.size(); i += 2) pack(tiles[i]);
    ASSERT_FALSE(tiles[0].packed.empty());
    ASSERT_TRUE(tiles[0].picture.bytes.empty());
    ASSERT_TRUE(same_pixels(compose_tiles(tiles).picture, want)) << "packed, layout " << layout;
  }
}

TEST(ComposeTiles, ManyPackedTilesOfMixedSizes) {
  // More tiles than threads: each thread unpacks several, of other sizes, into one buffer.
  uint32_t seed = 11;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int layout = 0; layout < 4; ++layout) {
    std::vector<Tile> tiles;
    for (uint32_t i = 0, n = 30 + rnd(15); i < n; ++i)
      tiles.push_back({make_page({6 + rnd(40), 6 + rnd(40), uint32_t(layout * 100 + i), 3}), int64_t(rnd(50)) - 25,
                       int64_t(i * 9 + rnd(20))});
    const Picture want = plain_compose(tiles);
    for (size_t i = 0; i + 1 < tiles.size(); ++i) pack(tiles[i]);
    ASSERT_TRUE(same_pixels(compose_tiles(tiles).picture, want)) << "layout " << layout;
  }
}
