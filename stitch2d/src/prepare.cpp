#include "stitch2d/prepare.h"

#include "fft_internal.h"
#include "gray_internal.h"
#include "parallel_internal.h"
#include "shift_error_internal.h"

#include <algorithm>
#include <atomic>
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

namespace {

// The mean-free, tapered small image, zero-padded, and its forward transform.
void spectrum_into(Prepared& p) {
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
}

// The sums a frame held, to be built over when nobody else reads them any more (a
// copied Stitcher shares them); else fresh ones.
std::shared_ptr<LevelSums> recycled(std::shared_ptr<const LevelSums>&& old) {
  if (old && old.use_count() == 1) {
    // Every LevelSums is made non-const (level_sums and here); this is the last reference.
    std::atomic_thread_fence(std::memory_order_acquire);
    return std::const_pointer_cast<LevelSums>(std::move(old));
  }
  old.reset();
  return std::make_shared<LevelSums>();
}

// The tables registration reads at one level (steps 1 and 2 for the small and half
// images; the full one gets block sums instead of box sums).
void level_into(const Gray& g, uint32_t step, LevelTables& t) {
  BoxSums::build(g, step, t.sums);
  Columns::build(g, step, t.cols);
  t.blocks.reset();
}

void full_level_into(const Gray& g, LevelTables& t) {
  t.sums.reset();
  Columns::build(g, 1, t.cols);
  if (!t.blocks) t.blocks.emplace();
  BlockSums::build(g, *t.blocks);
}

}  // namespace

void prepare_into(const Picture& frame, Prepared& p, bool with_sums) {
  std::shared_ptr<LevelSums> sums = with_sums ? recycled(std::move(p.sums)) : nullptr;
  p.sums.reset();
  gray_into(frame, p.full);
  p.g = small_factor(frame.w, frame.h);
  // The spectrum and the box sums read the grey images and nothing of each other.
  auto small = [&] {
    downsample_into(p.full, p.g, p.small);
    spectrum_into(p);
    if (sums) level_into(p.small, 1, sums->small);
  };
  auto half = [&] {
    downsample_into(p.full, 2, p.half);
    if (sums) level_into(p.half, 2, sums->half);
  };
  if (sums) {
    run_together({small, half, [&] { full_level_into(p.full, sums->full); }});
  } else {
    run_together({small, half});
  }
  p.sums = std::move(sums);
}

Prepared prepare(const Picture& frame) {
  Prepared p;
  prepare_into(frame, p, false);
  return p;
}

std::shared_ptr<const LevelSums> level_sums(const Prepared& p) {
  auto sums = std::make_shared<LevelSums>();
  level_into(p.small, 1, sums->small);
  level_into(p.half, 2, sums->half);
  full_level_into(p.full, sums->full);
  return sums;
}

void add_box_sums(Prepared& p) {
  if (!p.sums) p.sums = level_sums(p);
}

}  // namespace stitch2d
