/*
 * Checks how a picture becomes a prepared frame: the sizes of its grey levels and transform, the
 * edge taper, the spectrum and the optional sum tables. Expected values are either written out or
 * rebuilt by a plainer route and compared exactly. The last tests work on shared or reused
 * storage: a frame prepared over old buffers must equal a fresh one, and a copied stitcher must
 * leave alone the sums that its source still reads.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "stitch2d/prepare.h"
#include "stitch2d/stitcher.h"
#include "synthetic_page.h"

#include "../src/shift_error_internal.h"

using stitch2d::Picture;
using stitch2d::prepare;
using stitch2d::taper_weight;

TEST(Prepare, SizesFollowTheFactorRule) {
  struct Case {
    uint32_t w, h;
    size_t g, sw, sh, fw, fh;
  };
  // In these cases the factor doubles from 2 until the width, divided rounding down, is at most
  // 256: 513 / 2 = 256 stays at 2, while 514 / 2 = 257 moves on to 4. A transform side is the
  // smallest power of two that holds twice the small side: 150 needs 300, so 512.
  const Case cases[] = {
      {512, 300, 2, 256, 150, 512, 512},
      {514, 100, 4, 128, 25, 256, 64},
      {513, 10, 2, 256, 5, 512, 16},
      {1027, 5, 4, 256, 1, 512, 2},
      {1028, 5, 8, 128, 1, 256, 2},
      {1920, 1080, 8, 240, 135, 512, 512},
      {0, 0, 2, 1, 1, 2, 2},
  };
  for (const Case& c : cases) {
    const auto p = prepare(Picture::white(c.w, c.h));
    EXPECT_EQ(p.g, c.g) << c.w << "x" << c.h;
    EXPECT_EQ(p.small.w, c.sw);
    EXPECT_EQ(p.small.h, c.sh);
    EXPECT_EQ(p.fft_w, c.fw);
    EXPECT_EQ(p.fft_h, c.fh);
    EXPECT_EQ(p.spectrum.size(), c.fw * c.fh);
    EXPECT_EQ(p.full.w, c.w);
    EXPECT_EQ(p.half.w, std::max<size_t>(1, c.w / 2));
  }
}

TEST(Prepare, EmptyAndUniformFramesGiveZeroSpectrum) {
  // Taking the mean from a uniform image leaves zeros, and these stay zero through taper and
  // transform, so the check can be exact.
  for (const Picture& pic : {Picture::white(0, 0), Picture::white(300, 200)}) {
    const auto p = prepare(pic);
    for (const auto& c : p.spectrum) {
      EXPECT_EQ(c.re, 0.0f);
      EXPECT_EQ(c.im, 0.0f);
    }
  }
  const auto e = prepare(Picture::white(0, 0));
  // An empty picture still yields one pixel per level, and its value is 0, not the 255 of a white
  // one.
  EXPECT_EQ(e.half.pixels, std::vector<uint8_t>{0});
  EXPECT_EQ(e.small.pixels, std::vector<uint8_t>{0});
}

TEST(Prepare, TaperWeights) {
  struct Case {
    size_t i, n;
    float want;
    float tol;
  };
  // With 40 samples the ramp takes 4 at each end: sample 1 gets (1 - cos(pi / 4)) / 2 = 0.1464466,
  // and sample 38 mirrors it. Ends and plateau have tolerance 0, so they must be exactly 0 and 1.
  const Case cases[] = {
      {0, 3, 1.0f, 0},
      {1, 3, 1.0f, 0},
      {2, 3, 1.0f, 0},  // fewer than 4: no taper
      {0, 4, 0.0f, 0},
      {1, 4, 1.0f, 0},
      {2, 4, 1.0f, 0},
      {3, 4, 0.0f, 0},
      {0, 40, 0.0f, 0},
      {1, 40, 0.1464466f, 1e-6f},
      {2, 40, 0.5f, 1e-6f},
      {3, 40, 0.8535534f, 1e-6f},
      {4, 40, 1.0f, 0},
      {35, 40, 1.0f, 0},
      {36, 40, 0.8535534f, 1e-6f},
      {37, 40, 0.5f, 1e-6f},
      {38, 40, 0.1464466f, 1e-6f},
      {39, 40, 0.0f, 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(taper_weight(c.i, c.n), c.want, c.tol) << c.i << " of " << c.n;
}

TEST(Prepare, SpectrumIsTheTaperedMeanFreeImageTransformed) {
  const Picture page = stitch2d::testing::make_page({300, 200, 3, 0});
  const auto p = prepare(page);
  // Rebuild the padded input and transform it by the plain route.
  float sum = 0;
  for (uint8_t v : p.small.pixels) sum += float(v);
  const float mean = sum / float(p.small.pixels.size());
  std::vector<stitch2d::Complex32> v(p.fft_w * p.fft_h);
  // The row weight is multiplied in before the column weight because the result is compared
  // exactly, and another grouping could round differently. Cells beyond the small image keep their
  // zero and form the padding.
  for (size_t r = 0; r < p.small.h; ++r)
    for (size_t c = 0; c < p.small.w; ++c)
      v[r * p.fft_w + c].re =
          ((float(p.small.at(c, r)) - mean) * taper_weight(r, p.small.h)) * taper_weight(c, p.small.w);
  for (size_t r = 0; r < p.fft_h; ++r) stitch2d::fft(std::span(v).subspan(r * p.fft_w, p.fft_w), false);
  // Columns are gathered here first, since fft works on neighbouring elements and those of a
  // column lie fft_w apart.
  std::vector<stitch2d::Complex32> col(p.fft_h);
  for (size_t c = 0; c < p.fft_w; ++c) {
    for (size_t r = 0; r < p.fft_h; ++r) col[r] = v[r * p.fft_w + c];
    stitch2d::fft(col, false);
    for (size_t r = 0; r < p.fft_h; ++r) v[r * p.fft_w + c] = col[r];
  }
  EXPECT_EQ(v, p.spectrum);
}

namespace {

using stitch2d::Gray;
using stitch2d::LevelTables;
using stitch2d::Prepared;

void expect_same_gray(const Gray& a, const Gray& b, const char* what) {
  EXPECT_EQ(a.w, b.w) << what;
  EXPECT_EQ(a.h, b.h) << what;
  EXPECT_EQ(a.pixels, b.pixels) << what;
}

// Every cell of the tables, read through their queries: boxes from the origin of each
// phase of the sample grid, every sample of the column copies, whole blocks.
void expect_same_tables(const LevelTables& a, const LevelTables& b, const Gray& g, uint32_t step, const char* what) {
  // Once presence is known to agree, the loops can test a alone before reading both. A failed
  // ASSERT leaves only this helper, so the caller still goes on to the next level.
  ASSERT_EQ(a.sums.has_value(), b.sums.has_value()) << what;
  ASSERT_EQ(a.cols.has_value(), b.cols.has_value()) << what;
  ASSERT_EQ(a.blocks.has_value(), b.blocks.has_value()) << what;
  for (uint32_t py = 0; py < step && py < g.h; ++py)
    for (uint32_t px = 0; px < step && px < g.w; ++px) {
      // Samples left in this phase, rounded up: width 5 with step 2 gives 3 from px = 0 (0, 2, 4)
      // and 2 from px = 1 (1, 3).
      const int64_t nw = int64_t((g.w - px + step - 1) / step), nh = int64_t((g.h - py + step - 1) / step);
      // i and j are box sizes for the sums, so 0 and the full count are both valid; as positions
      // in the column copies they must stay below nw and nh.
      for (int64_t j = 0; j <= nh; ++j)
        for (int64_t i = 0; i <= nw; ++i) {
          if (a.sums) {
            ASSERT_EQ(a.sums->sum(px, py, i, j), b.sums->sum(px, py, i, j)) << what << " " << i << "," << j;
          }
          if (a.cols && i < nw && j < nh) {
            const int64_t x = px + i * step, y = py + j * step;
            ASSERT_EQ(*a.cols->at(x, y), *b.cols->at(x, y)) << what << " " << x << "," << y;
            ASSERT_EQ(a.cols->stride(x, y), b.cols->stride(x, y)) << what;
          }
        }
    }
  if (!a.blocks) return;
  // Only whole blocks of 8 are asked for, so a 641 wide image is read up to column 640 and no box
  // passes the edge.
  for (int64_t j = 0; j <= int64_t(g.h / 8); ++j)
    for (int64_t i = 0; i <= int64_t(g.w / 8); ++i) {
      ASSERT_EQ(a.blocks->sum(g, nullptr, 0, 0, i * 8, j * 8), b.blocks->sum(g, nullptr, 0, 0, i * 8, j * 8)) << what;
    }
}

void expect_same_prepared(const Prepared& got, const Prepared& want) {
  expect_same_gray(got.full, want.full, "full");
  expect_same_gray(got.half, want.half, "half");
  expect_same_gray(got.small, want.small, "small");
  EXPECT_EQ(got.g, want.g);
  EXPECT_EQ(got.fft_w, want.fft_w);
  EXPECT_EQ(got.fft_h, want.fft_h);
  ASSERT_EQ(got.spectrum.size(), want.spectrum.size());
  // Comparing bytes also tells 0.0 from -0.0, which a float == would let pass.
  EXPECT_EQ(std::memcmp(got.spectrum.data(), want.spectrum.data(), got.spectrum.size() * sizeof(got.spectrum[0])), 0);
  ASSERT_EQ(bool(got.sums), bool(want.sums));
  if (!want.sums) return;
  expect_same_tables(got.sums->small, want.sums->small, want.small, 1, "small");
  expect_same_tables(got.sums->half, want.sums->half, want.half, 2, "half");
  expect_same_tables(got.sums->full, want.sums->full, want.full, 1, "full");
}

}  // namespace

TEST(Prepare, IntoAUsedFrameGivesTheBitsOfAFreshOne) {
  // Larger and smaller frames in turn, odd sides, an empty one: what the buffers held
  // before must not show through.
  struct Case {
    uint32_t w, h;
    bool sums;
  };
  // The two 96 x 700 entries turn the sums off after frames that had them, then on again, so
  // tables left behind would show as a difference in presence.
  const Case cases[] = {{640, 480, true}, {200, 120, true}, {641, 481, true}, {0, 0, true},
                        {96, 700, false}, {96, 700, true},  {640, 480, true}, {130, 66, true}};
  Prepared reused;
  uint32_t seed = 1;
  for (const Case& c : cases) {
    // A new seed for each page makes the second 640 x 480 frame differ from the first, so pixels
    // left over from it can't pass as right.
    const Picture pic = c.w ? stitch2d::testing::make_page({c.w, c.h, seed++, 3}) : Picture::white(0, 0);
    stitch2d::prepare_into(pic, reused, c.sums);
    Prepared fresh = prepare(pic);
    if (c.sums) stitch2d::add_box_sums(fresh);
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    expect_same_prepared(reused, fresh);
  }
}

TEST(Prepare, SumsStillReadByACopiedStitcherAreNotBuiltOver) {
  using namespace stitch2d;
  const Picture page = stitch2d::testing::make_page({400, 2400, 5, 0});
  // Frames are 300 high and taken 150 apart, so neighbours share half their rows.
  auto frame = [&](uint32_t y) { return stitch2d::testing::view_of(page, 0, y, 400, 300); };
  Stitcher a(0.0f, Opts{12.0f, 0.08f, true});
  ASSERT_EQ(a.push(frame(0), kDirAny).kind, Outcome::Kind::First);
  ASSERT_EQ(a.push(frame(150), kDirAny).kind, Outcome::Kind::Kept);
  ASSERT_TRUE(a.prev && a.prev->sums);
  // The copy shares a's reference and spare sums; its pushes retire and reuse them.
  Stitcher b = a;
  for (uint32_t y : {300u, 450u, 600u}) ASSERT_EQ(b.push(frame(y), kDirAny).kind, Outcome::Kind::Kept);
  Prepared want = prepare(a.tiles.back().picture);
  add_box_sums(want);
  expect_same_prepared(*a.prev, want);
  // a itself goes on as if nothing had happened.
  EXPECT_EQ(a.push(frame(300), kDirAny), Outcome::kept(0, 300, 0, 150));
}
