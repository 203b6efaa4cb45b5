#include "stitch2d/shift_error.h"

#include "shift_error_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace stitch2d {

namespace {

// Row sums of absolute differences stay exact integers in a float up to 2^24, so
// up to this many samples a row may be summed in integers and converted once: the
// result is bit-identical to the float accumulation.
constexpr int64_t kExactRowSamples = (int64_t(1) << 24) / 255;

constexpr float kWindowBand = 0.0001f;

#if defined(__x86_64__)
// Sums of absolute differences are exact integers, so the wider form gives the
// same sums; it is chosen once from the processor's features.
__attribute__((target("avx2"))) uint32_t sad_row_avx2(const uint8_t* a, const uint8_t* b, int64_t span,
                                                      uint32_t step) {
  const __m256i keep = step == 2 ? _mm256_set1_epi16(0x00FF) : _mm256_set1_epi8(char(0xFF));
  __m256i acc = _mm256_setzero_si256();
  int64_t i = 0;
  for (; i + 32 <= span; i += 32) {
    const __m256i va = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)), keep);
    const __m256i vb = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)), keep);
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(va, vb));
  }
  uint64_t lanes[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), acc);
  uint32_t sum = uint32_t(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
  for (; i < span; i += step) sum += uint32_t(std::abs(int(a[i]) - int(b[i])));
  return sum;
}

// Sum of the sampled bytes of one row: exact integers, any order.
__attribute__((target("avx2"))) uint64_t sum_row_avx2(const uint8_t* a, int64_t span, uint32_t step) {
  const __m256i keep = step == 2 ? _mm256_set1_epi16(0x00FF) : _mm256_set1_epi8(char(0xFF));
  __m256i acc = _mm256_setzero_si256();
  int64_t i = 0;
  for (; i + 32 <= span; i += 32) {
    const __m256i va = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)), keep);
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(va, _mm256_setzero_si256()));
  }
  uint64_t lanes[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), acc);
  uint64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  for (; i < span; i += step) sum += a[i];
  return sum;
}

// The compensated row sums of eight sampled rows at once, one row a lane: every lane
// adds |float(p) - float(n) - g| column by column in the scalar order, so each sum has
// the bits of the plain loop. The differences are formed in integers (exact), eight
// columns of eight rows transposed in registers. Rows are `pstride` / `nstride` bytes
// apart in the two images, samples `step` (1 or 2) bytes apart; `cols` samples a row.
__attribute__((target("avx2"))) void comp_rows8_avx2(const uint8_t* p, size_t pstride, const uint8_t* n,
                                                     size_t nstride, int64_t cols, uint32_t step, float g,
                                                     float out[8]) {
  const __m256 gv = _mm256_set1_ps(g), sign = _mm256_set1_ps(-0.0f);
  const __m128i low = _mm_set1_epi16(0x00FF);
  __m256 acc = _mm256_setzero_ps();
  int64_t j = 0;
  // With step 2 a 16-byte load reaches one byte past the sample it needs: stop a block early.
  const int64_t blocks_end = step == 2 ? cols - 1 : cols;
  for (; j + 8 <= blocks_end; j += 8) {
    __m128i d[8];
    for (int l = 0; l < 8; ++l) {
      const uint8_t* pr = p + size_t(l) * pstride + size_t(j) * step;
      const uint8_t* nr = n + size_t(l) * nstride + size_t(j) * step;
      __m128i pv, nv;
      if (step == 2) {
        pv = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pr)), low);
        nv = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nr)), low);
      } else {
        pv = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pr)));
        nv = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(nr)));
      }
      d[l] = _mm_sub_epi16(pv, nv);
    }
    const __m128i t0 = _mm_unpacklo_epi16(d[0], d[1]), t1 = _mm_unpackhi_epi16(d[0], d[1]);
    const __m128i t2 = _mm_unpacklo_epi16(d[2], d[3]), t3 = _mm_unpackhi_epi16(d[2], d[3]);
    const __m128i t4 = _mm_unpacklo_epi16(d[4], d[5]), t5 = _mm_unpackhi_epi16(d[4], d[5]);
    const __m128i t6 = _mm_unpacklo_epi16(d[6], d[7]), t7 = _mm_unpackhi_epi16(d[6], d[7]);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
    const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
    const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
    const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
    const __m128i c[8] = {_mm_unpacklo_epi64(u0, u4), _mm_unpackhi_epi64(u0, u4), _mm_unpacklo_epi64(u1, u5),
                          _mm_unpackhi_epi64(u1, u5), _mm_unpacklo_epi64(u2, u6), _mm_unpackhi_epi64(u2, u6),
                          _mm_unpacklo_epi64(u3, u7), _mm_unpackhi_epi64(u3, u7)};
    for (int k = 0; k < 8; ++k) {
      const __m256 f = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(c[k]));
      acc = _mm256_add_ps(acc, _mm256_andnot_ps(sign, _mm256_sub_ps(f, gv)));
    }
  }
  _mm256_storeu_ps(out, acc);
  for (int l = 0; l < 8; ++l) {
    const uint8_t* pr = p + size_t(l) * pstride;
    const uint8_t* nr = n + size_t(l) * nstride;
    float row = out[l];
    for (int64_t k = j; k < cols; ++k) row += std::fabs(float(pr[k * step]) - float(nr[k * step]) - g);
    out[l] = row;
  }
}

const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

uint32_t sad_row(const uint8_t* a, const uint8_t* b, int64_t span, uint32_t step) {
#if defined(__x86_64__)
  if (kHaveAvx2 && step <= 2) return sad_row_avx2(a, b, span, step);
#endif
  uint32_t sum = 0;
  int64_t i = 0;
#if defined(__SSE2__)
  if (step <= 2) {
    const __m128i keep = step == 2 ? _mm_set1_epi16(0x00FF) : _mm_set1_epi8(char(0xFF));
    __m128i acc = _mm_setzero_si128();
    for (; i + 16 <= span; i += 16) {
      const __m128i va = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)), keep);
      const __m128i vb = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), keep);
      acc = _mm_add_epi64(acc, _mm_sad_epu8(va, vb));
    }
    sum = uint32_t(_mm_cvtsi128_si32(acc)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
  }
#endif
  for (; i < span; i += step) sum += uint32_t(std::abs(int(a[i]) - int(b[i])));
  return sum;
}

uint64_t sum_row(const uint8_t* a, int64_t span, uint32_t step) {
#if defined(__x86_64__)
  if (kHaveAvx2 && step <= 2) return sum_row_avx2(a, span, step);
#endif
  uint64_t sum = 0;
  for (int64_t i = 0; i < span; i += step) sum += a[i];
  return sum;
}

}  // namespace

// The whole measure; stops early (returning +inf) once the running error e' (the
// rows so far over all rows) has e' - beat > band: the final error is at least e',
// so it would end the same way. beat = +inf never stops.
std::optional<BoxSums> BoxSums::of(const Gray& g, uint32_t step) {
  if (step < 1 || step > 2) return std::nullopt;
  uint64_t cells = 0;
  if (__builtin_mul_overflow(uint64_t(g.w), uint64_t(g.h), &cells) || cells >= (uint64_t(1) << 32) / 255)
    return std::nullopt;
  BoxSums out;
  out.step_ = step;
  for (uint32_t py = 0; py < step; ++py)
    for (uint32_t px = 0; px < step; ++px) {
      Table& t = out.phase_[px + 2 * py];
      t.w = g.w > px ? (g.w - px + step - 1) / step : 0;
      t.h = g.h > py ? (g.h - py + step - 1) / step : 0;
      t.t.assign((t.w + 1) * (t.h + 1), 0);
      for (size_t j = 0; j < t.h; ++j) {
        const uint8_t* src = g.row(py + j * step) + px;
        const uint32_t* above = t.t.data() + j * (t.w + 1);
        uint32_t* here = t.t.data() + (j + 1) * (t.w + 1);
        uint32_t run = 0;
        for (size_t i = 0; i < t.w; ++i) {
          run += src[i * step];
          here[i + 1] = above[i + 1] + run;
        }
      }
    }
  return out;
}

uint64_t BoxSums::sum(int64_t x0, int64_t y0, int64_t ncols, int64_t nrows) const {
  const Table& t = phase_[size_t(x0 % step_) + 2 * size_t(y0 % step_)];
  const size_t i0 = size_t(x0 / step_), j0 = size_t(y0 / step_), i1 = i0 + size_t(ncols), j1 = j0 + size_t(nrows);
  const size_t row = t.w + 1;
  // Unsigned wrap-around cancels: the true box sum is below 2^32.
  return uint32_t(t.t[j1 * row + i1] - t.t[j0 * row + i1] - t.t[j1 * row + i0] + t.t[j0 * row + i0]);
}

std::optional<float> measure_until(const GrayPair& level, int32_t dx32, int32_t dy32, uint32_t step,
                                   float min_overlap, bool compensate, const Iv& iv, float beat, float band) {
  const Gray& prev = level.prev;
  const Gray& next = level.next;
  const int64_t s = std::max<uint32_t>(step, 1);
  const int64_t dx = dx32, dy = dy32;
  const int64_t wm = int64_t(std::min(prev.w, next.w)), hm = int64_t(std::min(prev.h, next.h));
  const int64_t xa = std::max({int64_t(0), int64_t(iv.x0), -dx, iv.x0 - dx});
  const int64_t xb = std::min({wm, wm - dx, int64_t(iv.x1), iv.x1 - dx});
  const int64_t ya = std::max({int64_t(0), int64_t(iv.y0), -dy, iv.y0 - dy});
  const int64_t yb = std::min({hm, hm - dy, int64_t(iv.y1), iv.y1 - dy});
  const int64_t ow = xb - xa, oh = yb - ya;
  if (ow <= 0 || oh <= 0) return std::nullopt;
  const int64_t area = std::max<int64_t>(int64_t(iv.x1 - iv.x0) * (iv.y1 - iv.y0), 1);
  if (min_overlap * float(area) > float(ow * oh)) return std::nullopt;
  if (ow < 4 || oh < 4) return std::nullopt;

  const int64_t ncols = (ow + s - 1) / s, nrows = (oh + s - 1) / s;
  const size_t pw = prev.w, nw = next.w;
  auto prev_row = [&](int64_t y) { return prev.pixels.data() + size_t(y + dy) * pw + size_t(xa + dx); };
  auto next_row = [&](int64_t y) { return next.pixels.data() + size_t(y) * nw + size_t(xa); };

  float g = 0;
  if (compensate) {
    uint64_t sp = 0, sn = 0;
    if (level.prev_sums && level.next_sums) {
      sp = level.prev_sums->sum(xa + dx, ya + dy, ncols, nrows);
      sn = level.next_sums->sum(xa, ya, ncols, nrows);
    } else {
      for (int64_t y = ya; y < yb; y += s) {
        sp += sum_row(prev_row(y), ow, uint32_t(s));
        sn += sum_row(next_row(y), ow, uint32_t(s));
      }
    }
    g = (float(sp) - float(sn)) / float(std::max<int64_t>(1, ncols * nrows));
  }

  const float cols_f = float(std::max<int64_t>(1, ncols));
  const float rows_f = float(std::max<int64_t>(1, nrows));
  const bool exact_ints = !compensate && ncols <= kExactRowSamples;
  const bool can_stop = std::isfinite(beat);
  float total = 0;
  int64_t y = ya;
#if defined(__x86_64__)
  if (compensate && kHaveAvx2 && s <= 2) {
    float rows[8];
    for (; y + 7 * s < yb; y += 8 * s) {
      comp_rows8_avx2(prev_row(y), size_t(s) * pw, next_row(y), size_t(s) * nw, ncols, uint32_t(s), g, rows);
      for (float row : rows) total += row / cols_f;
      if (can_stop && total / rows_f - beat > band) return std::numeric_limits<float>::infinity();
    }
  }
#endif
  for (; y < yb; y += s) {
    const uint8_t* p = prev_row(y);
    const uint8_t* n = next_row(y);
    float row = 0;
    if (exact_ints) {
      row = float(sad_row(p, n, ow, uint32_t(s)));
    } else {
      for (int64_t i = 0; i < ow; i += s) row += std::fabs(float(p[i]) - float(n[i]) - g);
    }
    total += row / cols_f;
    if (can_stop && total / rows_f - beat > band) return std::numeric_limits<float>::infinity();
  }
  return total / rows_f;
}

namespace {

int64_t manhattan(int32_t x, int32_t y) { return std::abs(int64_t(x)) + std::abs(int64_t(y)); }

}  // namespace

bool window_prefers(const ScoredShift& best, const ScoredShift& cand) {
  return best.err - kWindowBand > cand.err ||
         (std::fabs(cand.err - best.err) <= kWindowBand && manhattan(cand.dx, cand.dy) < manhattan(best.dx, best.dy));
}

Iv Iv::at_level(int32_t k) const {
  return {x0 / k, (x1 + k - 1) / k, y0 / k, (y1 + k - 1) / k};
}

std::string to_string(const Iv& iv) {
  return "Iv { x0: " + std::to_string(iv.x0) + ", x1: " + std::to_string(iv.x1) + ", y0: " + std::to_string(iv.y0) +
         ", y1: " + std::to_string(iv.y1) + " }";
}

std::optional<float> overlap_error(const Gray& prev, const Gray& next, int32_t dx, int32_t dy, uint32_t step,
                                   float min_overlap, bool compensate, const Iv& interior) {
  return measure_until(GrayPair{prev, next}, dx, dy, step, min_overlap, compensate, interior,
                       std::numeric_limits<float>::infinity(), 0);
}

std::optional<ScoredShift> window_best(const GrayPair& level, int32_t cx, int32_t cy, int32_t r, uint32_t step,
                                       float min_overlap, bool compensate, const Iv& interior) {
  std::optional<ScoredShift> best;
  for (int64_t y64 = int64_t(cy) - r; y64 <= int64_t(cy) + r; ++y64) {
    for (int64_t x64 = int64_t(cx) - r; x64 <= int64_t(cx) + r; ++x64) {
      const int32_t x = int32_t(x64), y = int32_t(y64);
      const float beat = best ? best->err : std::numeric_limits<float>::infinity();
      const std::optional<float> e = measure_until(level, x, y, step, min_overlap, compensate, interior, beat, kWindowBand);
      if (!e) continue;
      if (!best) {
        best = ScoredShift{x, y, *e};
      } else if (window_prefers(*best, ScoredShift{x, y, *e})) {
        best = ScoredShift{x, y, *e};
      }
    }
  }
  return best;
}

std::optional<ScoredShift> best_in_window(const Gray& prev, const Gray& next, int32_t cx, int32_t cy, int32_t r,
                                          uint32_t step, float min_overlap, bool compensate, const Iv& interior) {
  return window_best(GrayPair{prev, next}, cx, cy, r, step, min_overlap, compensate, interior);
}

}  // namespace stitch2d
