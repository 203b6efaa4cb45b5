#include "stitch2d/prepare.h"

#include "fft_internal.h"
#include "shift_error_internal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace stitch2d {

namespace {

size_t pow2_at_least(size_t v) { return v <= 1 ? 1 : std::bit_ceil(v); }

}  // namespace

size_t small_factor(uint64_t w, uint64_t h) {
  const uint64_t side = std::max(w, h);
  size_t g = 2;
  while (side / g > kSmallSide) g *= 2;
  return g;
}

float taper_weight(size_t i, size_t n) {
  if (n < 4) return 1.0f;
  const float d = float(std::min(i, n - 1 - i));
  const float t = std::max(1.0f, 0.1f * float(n));
  if (d >= t) return 1.0f;
  return 0.5f - std::cos(d * std::numbers::pi_v<float> / t) * 0.5f;
}

Prepared prepare(const Picture& frame) {
  Prepared p;
  p.full = gray_of(frame);
  p.half = p.full.downsample(2);
  p.g = small_factor(frame.w, frame.h);
  p.small = p.full.downsample(p.g);
  const Gray& s = p.small;
  p.fft_w = pow2_at_least(2 * s.w);
  p.fft_h = pow2_at_least(2 * s.h);

  float sum = 0;
  for (uint8_t v : s.pixels) sum += float(v);
  const float mean = sum / float(std::max<size_t>(s.pixels.size(), 1));

  std::vector<float> col_w(s.w), row_w(s.h);
  for (size_t c = 0; c < s.w; ++c) col_w[c] = taper_weight(c, s.w);
  for (size_t r = 0; r < s.h; ++r) row_w[r] = taper_weight(r, s.h);

  p.spectrum.assign(p.fft_w * p.fft_h, Complex32{});
  for (size_t r = 0; r < s.h; ++r) {
    const uint8_t* in = s.row(r);
    Complex32* out = p.spectrum.data() + r * p.fft_w;
    for (size_t c = 0; c < s.w; ++c) out[c].re = ((float(in[c]) - mean) * row_w[r]) * col_w[c];
  }
  fft2_zero_tail(p.spectrum, p.fft_w, p.fft_h, s.h, false);
  return p;
}

std::shared_ptr<const LevelSums> level_sums(const Prepared& p) {
  auto sums = std::make_shared<LevelSums>();
  sums->small = {BoxSums::of(p.small, 1), Columns::of(p.small, 1), std::nullopt};
  sums->half = {BoxSums::of(p.half, 2), Columns::of(p.half, 2), std::nullopt};
  sums->full = {std::nullopt, Columns::of(p.full, 1), BlockSums::of(p.full)};
  return sums;
}

void add_box_sums(Prepared& p) {
  if (!p.sums) p.sums = level_sums(p);
}

}  // namespace stitch2d
