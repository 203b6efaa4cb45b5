#include <gtest/gtest.h>

#include "stitch2d/prepare.h"
#include "synthetic_page.h"

using stitch2d::Picture;
using stitch2d::prepare;
using stitch2d::taper_weight;

TEST(Prepare, SizesFollowTheFactorRule) {
  struct Case { uint32_t w, h; size_t g, sw, sh, fw, fh; };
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
  for (const Picture& pic : {Picture::white(0, 0), Picture::white(300, 200)}) {
    const auto p = prepare(pic);
    for (const auto& c : p.spectrum) {
      EXPECT_EQ(c.re, 0.0f);
      EXPECT_EQ(c.im, 0.0f);
    }
  }
  const auto e = prepare(Picture::white(0, 0));
  EXPECT_EQ(e.half.pixels, std::vector<uint8_t>{0});
  EXPECT_EQ(e.small.pixels, std::vector<uint8_t>{0});
}

TEST(Prepare, TaperWeights) {
  struct Case { size_t i, n; float want; float tol; };
  const Case cases[] = {
      {0, 3, 1.0f, 0}, {1, 3, 1.0f, 0}, {2, 3, 1.0f, 0},  // fewer than 4: no taper
      {0, 4, 0.0f, 0}, {1, 4, 1.0f, 0}, {2, 4, 1.0f, 0}, {3, 4, 0.0f, 0},
      {0, 40, 0.0f, 0}, {1, 40, 0.1464466f, 1e-6f}, {2, 40, 0.5f, 1e-6f}, {3, 40, 0.8535534f, 1e-6f},
      {4, 40, 1.0f, 0}, {35, 40, 1.0f, 0}, {36, 40, 0.8535534f, 1e-6f}, {37, 40, 0.5f, 1e-6f},
      {38, 40, 0.1464466f, 1e-6f}, {39, 40, 0.0f, 0},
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
  for (size_t r = 0; r < p.small.h; ++r)
    for (size_t c = 0; c < p.small.w; ++c)
      v[r * p.fft_w + c].re = ((float(p.small.at(c, r)) - mean) * taper_weight(r, p.small.h)) * taper_weight(c, p.small.w);
  for (size_t r = 0; r < p.fft_h; ++r) stitch2d::fft(std::span(v).subspan(r * p.fft_w, p.fft_w), false);
  std::vector<stitch2d::Complex32> col(p.fft_h);
  for (size_t c = 0; c < p.fft_w; ++c) {
    for (size_t r = 0; r < p.fft_h; ++r) col[r] = v[r * p.fft_w + c];
    stitch2d::fft(col, false);
    for (size_t r = 0; r < p.fft_h; ++r) v[r * p.fft_w + c] = col[r];
  }
  EXPECT_EQ(v, p.spectrum);
}
