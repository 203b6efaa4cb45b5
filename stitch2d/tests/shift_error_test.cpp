#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <random>

#include "stitch2d/shift_error.h"

#include "../src/shift_error_internal.h"

using stitch2d::best_in_window;
using stitch2d::Gray;
using stitch2d::Iv;
using stitch2d::overlap_error;

namespace {

Gray random_gray(size_t w, size_t h, uint32_t seed, int lo = 0, int hi = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  Gray g;
  g.w = w;
  g.h = h;
  g.pixels.resize(w * h);
  for (uint8_t& v : g.pixels) v = uint8_t(d(rng));
  return g;
}

// The measure written out plainly, as a float accumulation, for bitwise comparison.
std::optional<float> plain_error(const Gray& p, const Gray& n, int dx, int dy, int s, float m, bool comp, Iv iv) {
  const int wm = int(std::min(p.w, n.w)), hm = int(std::min(p.h, n.h));
  const int xa = std::max({0, iv.x0, -dx, iv.x0 - dx}), xb = std::min({wm, wm - dx, iv.x1, iv.x1 - dx});
  const int ya = std::max({0, iv.y0, -dy, iv.y0 - dy}), yb = std::min({hm, hm - dy, iv.y1, iv.y1 - dy});
  const int ow = xb - xa, oh = yb - ya;
  if (ow <= 0 || oh <= 0) return std::nullopt;
  const int area = std::max((iv.x1 - iv.x0) * (iv.y1 - iv.y0), 1);
  if (m * float(area) > float(ow * oh)) return std::nullopt;
  if (ow < 4 || oh < 4) return std::nullopt;
  auto at = [](const Gray& img, int x, int y) { return img.at(size_t(x), size_t(y)); };
  float g = 0;
  if (comp) {
    uint64_t sp = 0, sn = 0, cnt = 0;
    for (int y = ya; y < yb; y += s)
      for (int x = xa; x < xb; x += s, ++cnt) {
        sp += at(p, x + dx, y + dy);
        sn += at(n, x, y);
      }
    g = (float(sp) - float(sn)) / float(std::max<uint64_t>(1, cnt));
  }
  float total = 0;
  int rows = 0, cols = 0;
  for (int y = ya; y < yb; y += s, ++rows) {
    float row = 0;
    cols = 0;
    for (int x = xa; x < xb; x += s, ++cols) row += std::fabs(float(at(p, x + dx, y + dy)) - float(at(n, x, y)) - g);
    total += row / float(std::max(1, cols));
  }
  return total / float(std::max(1, rows));
}

}  // namespace

TEST(Iv, AtCoarserLevelAndPrintedForm) {
  const Iv iv{3, 101, 0, 55};
  EXPECT_EQ(iv.at_level(2), (Iv{1, 51, 0, 28}));
  EXPECT_EQ(iv.at_level(8), (Iv{0, 13, 0, 7}));
  EXPECT_EQ(stitch2d::to_string(Iv{0, 1280, 64, 700}), "Iv { x0: 0, x1: 1280, y0: 64, y1: 700 }");
}

TEST(OverlapError, IdenticalAndBrightnessOffset) {
  const Gray a = random_gray(50, 40, 1, 20, 255);
  Gray b = a;
  for (uint8_t& v : b.pixels) v = uint8_t(v - 10);
  const Iv all{0, 50, 0, 40};
  EXPECT_EQ(overlap_error(a, a, 0, 0, 1, 0.08f, false, all), 0.0f);
  EXPECT_EQ(overlap_error(a, b, 0, 0, 1, 0.08f, false, all), 10.0f);
  EXPECT_EQ(overlap_error(a, b, 0, 0, 1, 0.08f, true, all), 0.0f);
}

TEST(OverlapError, MinimumOverlapAndThinOverlaps) {
  const Gray a = random_gray(100, 100, 2), b = random_gray(100, 100, 3);
  const Iv all{0, 100, 0, 100};
  struct Case {
    int dx, dy;
    bool present;
  };
  const Case cases[] = {
      {97, 0, false},                   // 3 wide
      {95, 0, false},                   // 500 < 800
      {92, 0, true},                    // 800 = 800: equal is enough
      {90, 0, true},                    // 1000
      {-90, 0, true},  {0, 96, false},  // 4 high but 400 < 800
      {100, 0, false},                  // no overlap
  };
  for (const Case& c : cases)
    EXPECT_EQ(overlap_error(a, b, c.dx, c.dy, 1, 0.08f, false, all).has_value(), c.present) << c.dx << "," << c.dy;
  EXPECT_EQ(overlap_error(a, b, 0, 96, 1, 0.0f, false, all).has_value(), true);   // 4 rows: enough
  EXPECT_EQ(overlap_error(a, b, 0, 97, 1, 0.0f, false, all).has_value(), false);  // 3 rows
  // dx = -90 compares new columns 90..99 with previous columns 0..9.
  Gray c = random_gray(100, 100, 4);
  for (size_t y = 0; y < 100; ++y)
    for (size_t x = 90; x < 100; ++x) c.pixels[y * 100 + x] = a.pixels[y * 100 + x - 90];
  EXPECT_EQ(overlap_error(a, c, -90, 0, 1, 0.08f, false, all), 0.0f);
  // Images smaller than 4 pixels never score.
  const Gray tiny = random_gray(3, 50, 5);
  EXPECT_FALSE(overlap_error(tiny, tiny, 0, 0, 1, 0.0f, false, Iv{0, 3, 0, 50}));
}

TEST(OverlapError, InteriorLimitsTheColumns) {
  // Interior {10, 90} and dx = 5: new columns 10..84 against previous 15..89, so a
  // difference outside those columns does not count.
  const Gray a = random_gray(100, 100, 6);
  Gray b(a);
  for (size_t y = 0; y < 100; ++y)
    for (size_t x = 0; x < 100; ++x) b.pixels[y * 100 + x] = x + 5 < 100 ? a.pixels[y * 100 + x + 5] : 0;
  for (size_t y = 0; y < 100; ++y) b.pixels[y * 100 + 9] = b.pixels[y * 100 + 85] = uint8_t(~b.pixels[y * 100 + 85]);
  EXPECT_EQ(overlap_error(a, b, 5, 0, 1, 0.08f, false, Iv{10, 90, 0, 100}), 0.0f);
  EXPECT_GT(*overlap_error(a, b, 5, 0, 1, 0.08f, false, Iv{9, 90, 0, 100}), 0.0f);
}

TEST(OverlapError, StepTwoSamplesEveryOtherPixel) {
  // Overlap 5 x 5 with step 2: offsets 0, 2, 4 each way. Put differences only at
  // odd offsets: error 0; one at an even offset: counted.
  Gray a;
  a.w = a.h = 5;
  a.pixels.assign(25, 100);
  Gray b = a;
  b.pixels[1 * 5 + 1] = b.pixels[3 * 5 + 0] = 0;
  const Iv all{0, 5, 0, 5};
  EXPECT_EQ(overlap_error(a, b, 0, 0, 2, 0.0f, false, all), 0.0f);
  b.pixels[2 * 5 + 4] = 10;  // row 2 (second sampled), col 4: 90 / 3 columns, / 3 rows
  EXPECT_EQ(overlap_error(a, b, 0, 0, 2, 0.0f, false, all), (90.0f / 3.0f) / 3.0f);
}

TEST(OverlapError, FastPathIsBitIdenticalToTheFloatSum) {
  const Gray a = random_gray(301, 97, 8), b = random_gray(301, 97, 9);
  const Iv ivs[] = {{0, 301, 0, 97}, {7, 290, 3, 95}, {31, 200, 20, 60}};
  for (const Iv& iv : ivs)
    for (int s : {1, 2})
      for (bool comp : {false, true})
        for (int dy = -9; dy <= 9; dy += 3)
          for (int dx = -40; dx <= 40; dx += 7) {
            const auto want = plain_error(a, b, dx, dy, s, 0.08f, comp, iv);
            const auto got = overlap_error(a, b, dx, dy, uint32_t(s), 0.08f, comp, iv);
            ASSERT_EQ(want.has_value(), got.has_value());
            if (want) {
              ASSERT_EQ(std::bit_cast<uint32_t>(*want), std::bit_cast<uint32_t>(*got)) << dx << "," << dy;
            }
          }
}

TEST(OverlapError, SumTablesAndColumnCopiesGiveTheSameBits) {
  // The tables a prepared frame carries for compensated registration: box sums (step 1
  // and 2), block sums and column-major copies. Sizes not multiples of 8 or 64.
  const Gray a = random_gray(301, 150, 11), b = random_gray(301, 150, 12);
  using stitch2d::BlockSums;
  using stitch2d::BoxSums;
  using stitch2d::Columns;
  using stitch2d::GrayPair;
  using stitch2d::LevelTables;
  for (uint32_t s : {1u, 2u}) {
    const LevelTables ta{BoxSums::of(a, s), Columns::of(a, s), std::nullopt};
    const LevelTables tb{BoxSums::of(b, s), Columns::of(b, s), std::nullopt};
    const LevelTables ba{std::nullopt, Columns::of(a, s), BlockSums::of(a)};
    const LevelTables bb{std::nullopt, Columns::of(b, s), BlockSums::of(b)};
    for (const Iv& iv : {Iv{0, 301, 0, 150}, Iv{7, 290, 3, 141}})
      for (int dy = -70; dy <= 70; dy += 13)
        for (int dx = -120; dx <= 120; dx += 17) {
          const auto want = plain_error(a, b, dx, dy, int(s), 0.08f, true, iv);
          for (const GrayPair& level : {GrayPair{a, b, &ta, &tb}, GrayPair{a, b, &ba, &bb}}) {
            const auto got =
                stitch2d::measure_until(level, dx, dy, s, 0.08f, true, iv, std::numeric_limits<float>::infinity(), 0);
            ASSERT_EQ(want.has_value(), got.has_value());
            if (want) {
              ASSERT_EQ(std::bit_cast<uint32_t>(*want), std::bit_cast<uint32_t>(*got)) << dx << "," << dy;
            }
          }
        }
  }
  // Box sums of every phase against plain sums.
  const BlockSums blocks = BlockSums::of(a);
  const auto cols = Columns::of(a, 1);
  std::mt19937 rng(3);
  for (int k = 0; k < 300; ++k) {
    const int64_t x0 = rng() % 301, y0 = rng() % 150;
    const int64_t nc = 1 + rng() % (301 - x0), nr = 1 + rng() % (150 - y0);
    uint64_t want = 0;
    for (int64_t y = y0; y < y0 + nr; ++y)
      for (int64_t x = x0; x < x0 + nc; ++x) want += a.at(size_t(x), size_t(y));
    ASSERT_EQ(blocks.sum(a, cols ? &*cols : nullptr, x0, y0, nc, nr), want) << x0 << "," << y0;
    ASSERT_EQ(BoxSums::of(a, 1)->sum(x0, y0, nc, nr), want);
  }
}

TEST(BestInWindow, FindsTheShiftAndTiesGoToLessMovement) {
  const Gray a = random_gray(80, 60, 10);
  Gray b = a;
  for (size_t y = 0; y < 60; ++y)
    for (size_t x = 0; x < 80; ++x) b.pixels[y * 80 + x] = y + 3 < 60 && x >= 2 ? a.pixels[(y + 3) * 80 + x - 2] : 0;
  const auto r = best_in_window(a, b, 0, 0, 4, 1, 0.08f, false, Iv{0, 80, 0, 60});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dx, -2);
  EXPECT_EQ(r->dy, 3);
  EXPECT_EQ(r->err, 0.0f);
  // A flat pair: every shift scores 0; the one nearest no movement wins.
  Gray flat;
  flat.w = 40;
  flat.h = 40;
  flat.pixels.assign(1600, 7);
  const auto f = best_in_window(flat, flat, 2, 2, 3, 1, 0.08f, false, Iv{0, 40, 0, 40});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->dx, 0);
  EXPECT_EQ(f->dy, 0);
  // No shift of the window scores.
  EXPECT_FALSE(best_in_window(flat, flat, 100, 0, 2, 1, 0.08f, false, Iv{0, 40, 0, 40}));
}

TEST(BestInWindow, BandReplacementIsAgainstTheCurrentBest) {
  // (-1,-1) scores 1.0, then (0,0) 1.00005, then (1,1) 0.99996: (0,0) replaces
  // (-1,-1) inside the band by being nearer no movement; (1,1) is inside the band
  // of 1.00005 but farther away.
  using stitch2d::ScoredShift;
  ScoredShift best{-1, -1, 1.0f};
  for (const ScoredShift s : {ScoredShift{0, 0, 1.00005f}, ScoredShift{1, 1, 0.99996f}})
    if (stitch2d::window_prefers(best, s)) best = s;
  EXPECT_EQ(best, (ScoredShift{0, 0, 1.00005f}));
  struct Case {
    ScoredShift best, cand;
    bool replaces;
  };
  const Case cases[] = {
      {{0, 0, 1.0f}, {3, 3, 0.9998f}, true},                                          // better by more than the band
      {{0, 0, 1.0f}, {1, 0, 0.99995f}, false},                                        // within the band, farther
      {{2, 0, 1.0f}, {0, 1, 1.00009f}, true},                                         // within the band, nearer
      {{1, 0, 1.0f}, {0, 1, 0.9f}, true},      {{1, 0, 1.0f}, {0, -1, 1.0f}, false},  // equal distance: the first stays
  };
  for (const Case& c : cases) EXPECT_EQ(stitch2d::window_prefers(c.best, c.cand), c.replaces);
}

TEST(BestInWindow, SplitAmongThreadsGivesTheSameChoice) {
  // Shifts measured at the same time against other beats must lead to the choice made
  // in turn, ties and the band included: a shifted copy, a flat pair (all ties), pairs
  // whose errors all lie within a few bands of each other, and unrelated pictures.
  const Gray a = random_gray(120, 90, 21);
  Gray shifted = random_gray(120, 90, 22, 0, 3);
  for (size_t y = 0; y + 4 < 90; ++y)
    for (size_t x = 3; x < 120; ++x)
      shifted.pixels[y * 120 + x] = uint8_t(a.pixels[(y + 4) * 120 + x - 3] / 2 + shifted.pixels[y * 120 + x]);
  Gray flat;
  flat.w = 120;
  flat.h = 90;
  flat.pixels.assign(size_t(120) * 90, 7);
  const Gray near_a = random_gray(120, 90, 23, 100, 101), near_b = random_gray(120, 90, 24, 100, 101);
  const Gray other = random_gray(120, 90, 25);
  struct Pair {
    const Gray& p;
    const Gray& n;
  };
  const Pair pairs[] = {{a, shifted}, {flat, flat}, {near_a, near_b}, {a, other}};
  for (const Pair& pair : pairs)
    for (bool comp : {false, true})
      for (uint32_t step : {1u, 2u})
        for (int32_t r : {1, 2, 3})
          for (const auto& [cx, cy] : {std::pair{0, 0}, std::pair{-3, 4}, std::pair{5, -2}, std::pair{60, 0}}) {
            const stitch2d::GrayPair level{pair.p, pair.n};
            const Iv iv{0, 120, 0, 90};
            const auto want = stitch2d::window_best(level, cx, cy, r, step, 0.08f, comp, iv);
            for (size_t threads : {2, 3, 8})
              ASSERT_EQ(stitch2d::window_best_split(level, cx, cy, r, step, 0.08f, comp, iv, threads), want)
                  << &pair - pairs << " comp " << comp << " step " << step << " r " << r << " at " << cx << "," << cy
                  << " on " << threads;
          }
}
