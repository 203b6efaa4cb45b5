/*
 * Checks the one- and two-dimensional transforms against independent references: a direct
 * double-precision sum for accuracy, and a simple row-then-column version for exact bits. Inputs
 * come from a seeded generator, and the transforms work in place, so a test copies its input
 * before the call when it needs it again. The two-dimensional tests compare bits rather than
 * closeness, so even a reordering of float operations that changes rounding makes them fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>

#include "stitch2d/fft.h"

#include "../src/fft_internal.h"

using stitch2d::Complex32;
using stitch2d::fft;
using stitch2d::fft2;

namespace {

std::vector<Complex32> random_values(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-100.0f, 100.0f);
  std::vector<Complex32> v(n);
  for (Complex32& c : v) c = {d(rng), d(rng)};
  return v;
}

bool bit_equal(const std::vector<Complex32>& a, const std::vector<Complex32>& b) {
  // The sizes are compared first, so memcmp never reads past the shorter array. Comparing bytes is
  // stricter than comparing floats: 0.0 and -0.0 count as different.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Complex32)) == 0;
}

// The plain two-dimensional transform: rows, then gathered columns.
void fft2_plain(std::vector<Complex32>& v, size_t n, size_t m, bool inverse) {
  for (size_t r = 0; r < m; ++r) fft(std::span(v).subspan(r * n, n), inverse);
  std::vector<Complex32> col(m);
  for (size_t i = 0; i < n; ++i) {
    // Rows of n values lie end to end, so column i has its k-th value at i + k * n; with n = 8,
    // column 3 is at 3, 11, 19 and so on. It is gathered into col because fft takes adjacent
    // values.
    for (size_t k = 0; k < m; ++k) col[k] = v[i + k * n];
    fft(col, inverse);
    for (size_t k = 0; k < m; ++k) v[i + k * n] = col[k];
  }
}

}  // namespace

TEST(Fft, ImpulseGivesAllOnes) {
  for (size_t n : {1u, 2u, 8u, 256u}) {
    std::vector<Complex32> v(n);
    v[0] = {1, 0};
    fft(v, false);
    for (const Complex32& c : v) {
      // Exact equality is fair here: each output is the single non-zero input times a factor of
      // one, so nothing is rounded.
      EXPECT_EQ(c.re, 1.0f);
      EXPECT_EQ(c.im, 0.0f);
    }
  }
}

TEST(Fft, LengthOneAndZero) {
  std::vector<Complex32> one{{3.5f, -2.0f}};
  fft(one, false);
  EXPECT_EQ(one[0], (Complex32{3.5f, -2.0f}));
  fft(one, true);  // scaled by 1/1
  EXPECT_EQ(one[0], (Complex32{3.5f, -2.0f}));
  std::vector<Complex32> none;
  fft(none, true);
  std::vector<Complex32> three(3);
  EXPECT_THROW(fft(three, false), std::invalid_argument);
}

TEST(Fft, ForwardThenInverseReturnsTheInput) {
  for (size_t n : {2u, 16u, 512u}) {
    const std::vector<Complex32> in = random_values(n, uint32_t(n));
    std::vector<Complex32> v = in;
    fft(v, false);
    fft(v, true);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(v[i].re, in[i].re, 1e-3);
      EXPECT_NEAR(v[i].im, in[i].im, 1e-3);
    }
  }
}

TEST(Fft, AgreesWithDoublePrecisionDft) {
  for (bool inverse : {false, true}) {
    const size_t n = 128;
    const std::vector<Complex32> in = random_values(n, 7);
    std::vector<Complex32> v = in;
    fft(v, inverse);
    double worst = 0, scale = 0;
    for (size_t k = 0; k < n; ++k) {
      std::complex<double> sum = 0;
      for (size_t j = 0; j < n; ++j) {
        // Reducing j * k modulo n leaves the factor unchanged, as it repeats every n steps, but
        // keeps the angle within one turn: 127 * 127 = 16129 becomes 1 for n = 128.
        const double a = (inverse ? 2.0 : -2.0) * M_PI * double(j * k % n) / double(n);
        sum += std::complex<double>(in[j].re, in[j].im) * std::complex<double>(std::cos(a), std::sin(a));
      }
      if (inverse) sum /= double(n);
      // The largest error is later divided by the largest output, so outputs that nearly cancel to
      // zero don't need a tiny error of their own.
      worst = std::max(worst, std::abs(sum - std::complex<double>(v[k].re, v[k].im)));
      scale = std::max(scale, std::abs(sum));
    }
    EXPECT_LT(worst / scale, 1e-5) << (inverse ? "inverse" : "forward");
  }
}

TEST(Fft2, MatchesRowsThenColumnsBitForBit) {
  struct Case {
    size_t n, m;
  };
  for (const Case c : {Case{8, 4}, Case{16, 1}, Case{1, 16}, Case{64, 32}, Case{512, 256}, Case{2, 2}}) {
    for (bool inverse : {false, true}) {
      std::vector<Complex32> a = random_values(c.n * c.m, uint32_t(c.n * 31 + c.m));
      std::vector<Complex32> b = a;
      fft2(a, c.n, c.m, inverse);
      fft2_plain(b, c.n, c.m, inverse);
      EXPECT_TRUE(bit_equal(a, b)) << c.n << "x" << c.m << (inverse ? " inverse" : "");
    }
  }
}

TEST(Fft2, FilledRowByRunGivesTheSameBits) {
  // Each row filled once, by the thread that transforms it, before it is transformed;
  // 512 x 512 runs on several threads.
  struct Case {
    size_t n, m;
  };
  for (const Case c : {Case{8, 4}, Case{64, 32}, Case{512, 512}, Case{1, 8}}) {
    const std::vector<Complex32> src = random_values(c.n * c.m, uint32_t(c.n + c.m));
    std::vector<Complex32> want = src;
    fft2(want, c.n, c.m, true);
    // The huge starting value would spoil the result if a row were transformed before it was
    // filled.
    std::vector<Complex32> got(src.size(), Complex32{1e30f, 1e30f});
    // Atomic, because the callback may run on several threads at once.
    std::vector<std::atomic<int>> fills(c.m);
    stitch2d::fft2_filled(got, c.n, c.m, true, [&](size_t r0, size_t r1) {
      for (size_t r = r0; r < r1; ++r) {
        ++fills[r];
        std::copy_n(src.begin() + ptrdiff_t(r * c.n), c.n, got.begin() + ptrdiff_t(r * c.n));
      }
    });
    EXPECT_TRUE(bit_equal(got, want)) << c.n << "x" << c.m;
    for (size_t r = 0; r < c.m; ++r) EXPECT_EQ(fills[r].load(), 1) << r;
  }
}

TEST(Fft2, SingleRowTransformsTheRowOnly) {
  std::vector<Complex32> a = random_values(32, 5), b = a;
  fft2(a, 32, 1, false);
  fft(b, false);
  EXPECT_TRUE(bit_equal(a, b));
}

TEST(Fft2, RefusesZeroRowLengthAndShortArrays) {
  std::vector<Complex32> v(8);
  try {
    fft2(v, 0, 4, false);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "chunk size must be non-zero");
  }
  // Four rows of four need 16 values, and v holds 8.
  EXPECT_THROW(fft2(v, 4, 4, false), std::invalid_argument);
}
