#include "stitch2d/shift_error.h"

#include "parallel_internal.h"
#include "shift_error_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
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
__attribute__((target("avx2"))) uint32_t sad_row_avx2(const uint8_t* a, const uint8_t* b, int64_t span, uint32_t step) {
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
__attribute__((target("avx2"))) void comp_rows8_avx2(const uint8_t* p, size_t pstride, const uint8_t* n, size_t nstride,
                                                     int64_t cols, uint32_t step, float g, float out[8]) {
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

// The compensated sums of 64 sampled rows at once, from column-major samples: lane l of
// accumulator k adds row 8k + l, column by column in the scalar order, so every sum has
// the bits of the plain loop (the differences are formed in integers, exactly). Column i
// of the two images starts at p + i * pstride and n + i * nstride; rows past the
// measure's last one fill the lanes with sums nobody reads. 64 rows are one cache line
// of each column.
constexpr int64_t kColRows = 64;
constexpr size_t kAhead = 8;

__attribute__((target("avx2"))) void comp_cols64_avx2(const uint8_t* p, size_t pstride, const uint8_t* n,
                                                      size_t nstride, int64_t cols, float g, float out[kColRows]) {
  const __m256 gv = _mm256_set1_ps(g), sign = _mm256_set1_ps(-0.0f);
  auto term = [&](const uint8_t* a, const uint8_t* b) __attribute__((target("avx2"))) {
    const __m256i va = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
    const __m256i vb = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
    return _mm256_andnot_ps(sign, _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(va, vb)), gv));
  };
  // Named accumulators stay in registers: eight independent chains of additions.
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
  for (int64_t i = 0; i < cols; ++i, p += pstride, n += nstride) {
    _mm_prefetch(reinterpret_cast<const char*>(p + kAhead * pstride), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + kAhead * pstride + 63), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(n + kAhead * nstride), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(n + kAhead * nstride + 63), _MM_HINT_T0);
    a0 = _mm256_add_ps(a0, term(p, n));
    a1 = _mm256_add_ps(a1, term(p + 8, n + 8));
    a2 = _mm256_add_ps(a2, term(p + 16, n + 16));
    a3 = _mm256_add_ps(a3, term(p + 24, n + 24));
    a4 = _mm256_add_ps(a4, term(p + 32, n + 32));
    a5 = _mm256_add_ps(a5, term(p + 40, n + 40));
    a6 = _mm256_add_ps(a6, term(p + 48, n + 48));
    a7 = _mm256_add_ps(a7, term(p + 56, n + 56));
  }
  _mm256_storeu_ps(out, a0);
  _mm256_storeu_ps(out + 8, a1);
  _mm256_storeu_ps(out + 16, a2);
  _mm256_storeu_ps(out + 24, a3);
  _mm256_storeu_ps(out + 32, a4);
  _mm256_storeu_ps(out + 40, a5);
  _mm256_storeu_ps(out + 48, a6);
  _mm256_storeu_ps(out + 56, a7);
}

// The same sums with sixteen rows a vector.
__attribute__((target("avx512f"))) void comp_cols64_avx512(const uint8_t* p, size_t pstride, const uint8_t* n,
                                                           size_t nstride, int64_t cols, float g, float out[kColRows]) {
  const __m512 gv = _mm512_set1_ps(g);
  const __m512i magnitude = _mm512_set1_epi32(0x7FFFFFFF);
  // The zero-masking forms: the plain ones trip a false uninitialised warning in GCC 12.
  auto term = [&](const uint8_t* a, const uint8_t* b) __attribute__((target("avx512f"))) {
    const __m512i va = _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a)));
    const __m512i vb = _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    const __m512 d = _mm512_sub_ps(_mm512_maskz_cvtepi32_ps(0xFFFF, _mm512_sub_epi32(va, vb)), gv);
    return _mm512_castsi512_ps(_mm512_and_epi32(_mm512_castps_si512(d), magnitude));
  };
  __m512 a0 = _mm512_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  for (int64_t i = 0; i < cols; ++i, p += pstride, n += nstride) {
    _mm_prefetch(reinterpret_cast<const char*>(p + kAhead * pstride), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + kAhead * pstride + 63), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(n + kAhead * nstride), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(n + kAhead * nstride + 63), _MM_HINT_T0);
    a0 = _mm512_add_ps(a0, term(p, n));
    a1 = _mm512_add_ps(a1, term(p + 16, n + 16));
    a2 = _mm512_add_ps(a2, term(p + 32, n + 32));
    a3 = _mm512_add_ps(a3, term(p + 48, n + 48));
  }
  _mm512_storeu_ps(out, a0);
  _mm512_storeu_ps(out + 16, a1);
  _mm512_storeu_ps(out + 32, a2);
  _mm512_storeu_ps(out + 48, a3);
}

const bool kHaveAvx512 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0;
}();

const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// Eight samples of a row (every step-th byte from src, step 1 or 2) in the low half of
// a vector; `end` bounds the readable bytes.
__attribute__((target("avx2"))) inline __m128i eight_samples(const uint8_t* src, uint32_t step, const uint8_t* end) {
  if (step == 1) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
  if (end - src >= 16) {
    const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), _mm_set1_epi16(0x00FF));
    return _mm_packus_epi16(v, v);
  }
  alignas(16) uint8_t tmp[16] = {};
  for (size_t k = 0; k < 8; ++k) tmp[k] = src[k * 2];
  return _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
}

// One row of a summed-area table, eight samples at a time: here[i + 1] = above[i + 1] +
// the sum of the row's first i + 1 samples (wrapping like the scalar sums). Returns
// how many samples it did; *run is their sum.
__attribute__((target("avx2"))) size_t sum_row_prefix_avx2(const uint8_t* src, uint32_t step, size_t n,
                                                           const uint8_t* end, const uint32_t* above, uint32_t* here,
                                                           uint32_t* run) {
  __m128i carry = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = eight_samples(src + i * step, step, end);
    __m128i lo = _mm_cvtepu8_epi32(v), hi = _mm_cvtepu8_epi32(_mm_srli_si128(v, 4));
    lo = _mm_add_epi32(lo, _mm_slli_si128(lo, 4));
    lo = _mm_add_epi32(lo, _mm_slli_si128(lo, 8));
    hi = _mm_add_epi32(hi, _mm_slli_si128(hi, 4));
    hi = _mm_add_epi32(hi, _mm_slli_si128(hi, 8));
    lo = _mm_add_epi32(lo, carry);
    hi = _mm_add_epi32(hi, _mm_shuffle_epi32(lo, _MM_SHUFFLE(3, 3, 3, 3)));
    carry = _mm_shuffle_epi32(hi, _MM_SHUFFLE(3, 3, 3, 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(here + i + 1),
                     _mm_add_epi32(lo, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i + 1))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(here + i + 5),
                     _mm_add_epi32(hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i + 5))));
  }
  *run = uint32_t(_mm_cvtsi128_si32(carry));
  return i;
}

// The samples of phase (px, py) of g, column by column: out[i * h + j] is sample (i, j).
// Blocks of 8 x 8 are transposed in registers.
__attribute__((target("avx2"))) void transpose_samples(const Gray& g, uint32_t px, uint32_t py, uint32_t step, size_t w,
                                                       size_t h, uint8_t* out) {
  const uint8_t* end = g.pixels.data() + g.pixels.size();
  auto src = [&](size_t i, size_t j) { return g.row(py + j * step) + px + i * step; };
  size_t j0 = 0;
  for (; j0 + 8 <= h; j0 += 8) {
    size_t i0 = 0;
    for (; i0 + 8 <= w; i0 += 8) {
      __m128i r[8];
      for (int k = 0; k < 8; ++k) r[k] = eight_samples(src(i0, j0 + size_t(k)), step, end);
      const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
      const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
      const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
      const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
      const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                            _mm_unpackhi_epi32(b1, b3)};
      for (int k = 0; k < 4; ++k) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (i0 + 2 * size_t(k)) * h + j0), c[k]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (i0 + 2 * size_t(k) + 1) * h + j0), _mm_srli_si128(c[k], 8));
      }
    }
    for (; i0 < w; ++i0)
      for (size_t j = j0; j < j0 + 8; ++j) out[i0 * h + j] = *src(i0, j);
  }
  for (; j0 < h; ++j0)
    for (size_t i = 0; i < w; ++i) out[i * h + j0] = *src(i, j0);
}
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

// acc[i] += the sum of r[8i .. 8i + 7] for i < n.
#if defined(__x86_64__)
__attribute__((target("avx2"))) void add_block_rows_avx2(const uint8_t* r, size_t n, uint64_t* acc) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i v =
        _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i * 8)), _mm256_setzero_si256());
    __m256i* a = reinterpret_cast<__m256i*>(acc + i);
    _mm256_storeu_si256(a, _mm256_add_epi64(_mm256_loadu_si256(a), v));
  }
  for (; i < n; ++i)
    for (size_t k = 0; k < 8; ++k) acc[i] += r[i * 8 + k];
}
#endif

void add_block_rows(const uint8_t* r, size_t n, uint64_t* acc) {
#if defined(__x86_64__)
  if (kHaveAvx2) return add_block_rows_avx2(r, n, acc);
#endif
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < 8; ++k) acc[i] += r[i * 8 + k];
}

}  // namespace

std::optional<BoxSums> BoxSums::of(const Gray& g, uint32_t step) {
  std::optional<BoxSums> out;
  build(g, step, out);
  return out;
}

void BoxSums::build(const Gray& g, uint32_t step, std::optional<BoxSums>& slot) {
  uint64_t cells = 0;
  if (step < 1 || step > 2 || __builtin_mul_overflow(uint64_t(g.w), uint64_t(g.h), &cells) ||
      cells >= (uint64_t(1) << 32) / 255) {
    slot.reset();
    return;
  }
  if (!slot) slot.emplace();
  BoxSums& out = *slot;
  out.step_ = step;
  for (uint32_t py = 0; py < 2; ++py)
    for (uint32_t px = 0; px < 2; ++px) {
      Table& t = out.phase_[px + 2 * py];
      if (!t.fit(g, step, px, py)) continue;
      const size_t row = t.w + 1;
      std::fill_n(t.room(row * (t.h + 1)), row, 0u);
      for (size_t j = 0; j < t.h; ++j) {
        const uint8_t* src = g.row(py + j * step) + px;
        const uint32_t* above = t.t.get() + j * row;
        uint32_t* here = t.t.get() + (j + 1) * row;
        here[0] = 0;
        size_t i = 0;
        uint32_t run = 0;
#if defined(__x86_64__)
        if (kHaveAvx2) i = sum_row_prefix_avx2(src, step, t.w, g.row(g.h - 1) + g.w, above, here, &run);
#endif
        for (; i < t.w; ++i) {
          run += src[i * step];
          here[i + 1] = above[i + 1] + run;
        }
      }
    }
}

std::optional<Columns> Columns::of(const Gray& g, uint32_t step) {
  std::optional<Columns> out;
  build(g, step, out);
  return out;
}

void Columns::build(const Gray& g, uint32_t step, std::optional<Columns>& slot) {
#if defined(__x86_64__)
  if (!kHaveAvx2 || step < 1 || step > 2) {
    slot.reset();
    return;
  }
  if (!slot) slot.emplace();
  Columns& out = *slot;
  out.step_ = step;
  for (uint32_t py = 0; py < 2; ++py)
    for (uint32_t px = 0; px < 2; ++px) {
      Table& t = out.phase_[px + 2 * py];
      if (!t.fit(g, step, px, py)) continue;
      const size_t cells = t.w * t.h;
      // The transpose writes every cell and the tail is cleared.
      uint8_t* cols = t.room(cells + size_t(kColRows));
      std::memset(cols + cells, 0, size_t(kColRows));
      transpose_samples(g, px, py, step, t.w, t.h, cols);
    }
#else
  (void)g;
  (void)step;
  slot.reset();
#endif
}

const uint8_t* Columns::at(int64_t x, int64_t y) const {
  const Table& t = phase(x, y);
  return t.t.get() + size_t(x / step_) * t.h + size_t(y / step_);
}

size_t Columns::stride(int64_t x, int64_t y) const { return phase(x, y).h; }

BlockSums BlockSums::of(const Gray& g) {
  BlockSums out;
  build(g, out);
  return out;
}

void BlockSums::build(const Gray& g, BlockSums& out) {
  out.bw_ = g.w / 8;
  out.bh_ = g.h / 8;
  const size_t row = out.bw_ + 1;
  out.t_.assign(row * (out.bh_ + 1), 0);
  std::vector<uint64_t> block(out.bw_);
  for (size_t j = 0; j < out.bh_; ++j) {
    std::fill(block.begin(), block.end(), 0);
    for (size_t y = j * 8; y < j * 8 + 8; ++y) add_block_rows(g.row(y), out.bw_, block.data());
    uint64_t run = 0;
    for (size_t i = 0; i < out.bw_; ++i) {
      run += block[i];
      out.t_[(j + 1) * row + i + 1] = out.t_[j * row + i + 1] + run;
    }
  }
}

uint64_t BlockSums::sum(const Gray& g, const Columns* cols, int64_t x0, int64_t y0, int64_t ncols,
                        int64_t nrows) const {
  const int64_t x1 = x0 + ncols, y1 = y0 + nrows;
  auto rows = [&](int64_t ya, int64_t yb, int64_t xa, int64_t xb) {
    uint64_t s = 0;
    for (int64_t y = ya; y < yb; ++y) s += sum_row(g.row(size_t(y)) + xa, xb - xa, 1);
    return s;
  };
  auto columns = [&](int64_t xa, int64_t xb, int64_t ya, int64_t yb) {
    if (!cols) return rows(ya, yb, xa, xb);
    uint64_t s = 0;
    for (int64_t x = xa; x < xb; ++x) s += sum_row(cols->at(x, ya), yb - ya, 1);
    return s;
  };
  const int64_t bx0 = (x0 + 7) / 8, bx1 = std::min<int64_t>(x1 / 8, int64_t(bw_));
  const int64_t by0 = (y0 + 7) / 8, by1 = std::min<int64_t>(y1 / 8, int64_t(bh_));
  if (bx0 >= bx1 || by0 >= by1) return rows(y0, y1, x0, x1);
  const size_t row = bw_ + 1;
  const uint64_t core = t_[size_t(by1) * row + size_t(bx1)] - t_[size_t(by0) * row + size_t(bx1)] -
                        t_[size_t(by1) * row + size_t(bx0)] + t_[size_t(by0) * row + size_t(bx0)];
  // The bands beside the whole blocks: above and below over the full width, left and
  // right over the blocks' rows.
  return core + rows(y0, by0 * 8, x0, x1) + rows(by1 * 8, y1, x0, x1) + columns(x0, bx0 * 8, by0 * 8, by1 * 8) +
         columns(bx1 * 8, x1, by0 * 8, by1 * 8);
}

uint64_t BoxSums::sum(int64_t x0, int64_t y0, int64_t ncols, int64_t nrows) const {
  const Table& t = phase_[size_t(x0 % step_) + 2 * size_t(y0 % step_)];
  const size_t i0 = size_t(x0 / step_), j0 = size_t(y0 / step_), i1 = i0 + size_t(ncols), j1 = j0 + size_t(nrows);
  const size_t row = t.w + 1;
  // Unsigned wrap-around cancels: the true box sum is below 2^32.
  const uint32_t* v = t.t.get();
  return uint32_t(v[j1 * row + i1] - v[j0 * row + i1] - v[j1 * row + i0] + v[j0 * row + i0]);
}

// The whole measure; stops early (returning +inf) once the running error e' (the
// rows so far over all rows) has e' - beat > band: the final error is at least e',
// so it would end the same way. beat = +inf never stops.
std::optional<float> measure_until(const GrayPair& level, int32_t dx32, int32_t dy32, uint32_t step, float min_overlap,
                                   bool compensate, const Iv& iv, float beat, float band) {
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
    const BoxSums* ps = level.prev_tables && level.prev_tables->sums ? &*level.prev_tables->sums : nullptr;
    const BoxSums* ns = level.next_tables && level.next_tables->sums ? &*level.next_tables->sums : nullptr;
    const BlockSums* pb = level.prev_tables && level.prev_tables->blocks ? &*level.prev_tables->blocks : nullptr;
    const BlockSums* nb = level.next_tables && level.next_tables->blocks ? &*level.next_tables->blocks : nullptr;
    if (ps && ns) {
      sp = ps->sum(xa + dx, ya + dy, ncols, nrows);
      sn = ns->sum(xa, ya, ncols, nrows);
    } else if (pb && nb && s == 1) {
      const Columns* pcols = level.prev_tables->cols ? &*level.prev_tables->cols : nullptr;
      const Columns* ncols_t = level.next_tables->cols ? &*level.next_tables->cols : nullptr;
      sp = pb->sum(prev, pcols, xa + dx, ya + dy, ncols, nrows);
      sn = nb->sum(next, ncols_t, xa, ya, ncols, nrows);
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
  const Columns* pc = level.prev_tables && level.prev_tables->cols ? &*level.prev_tables->cols : nullptr;
  const Columns* nc = level.next_tables && level.next_tables->cols ? &*level.next_tables->cols : nullptr;
  if (compensate && pc && nc) {
    const uint8_t* p = pc->at(xa + dx, ya + dy);
    const uint8_t* n = nc->at(xa, ya);
    const size_t pstride = pc->stride(xa + dx, ya + dy), nstride = nc->stride(xa, ya);
    float rows[kColRows];
    for (int64_t j = 0; j < nrows; j += kColRows) {
      if (kHaveAvx512) {
        comp_cols64_avx512(p + j, pstride, n + j, nstride, ncols, g, rows);
      } else {
        comp_cols64_avx2(p + j, pstride, n + j, nstride, ncols, g, rows);
      }
      for (int64_t l = 0; l < std::min(kColRows, nrows - j); ++l) total += rows[l] / cols_f;
      if (can_stop && total / rows_f - beat > band) return std::numeric_limits<float>::infinity();
    }
    return total / rows_f;
  }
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

Iv Iv::at_level(int32_t k) const { return {x0 / k, (x1 + k - 1) / k, y0 / k, (y1 + k - 1) / k}; }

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
                                       float min_overlap, bool compensate, const Iv& interior,
                                       const std::atomic<bool>* abandon) {
  std::optional<ScoredShift> best;
  for (int64_t y64 = int64_t(cy) - r; y64 <= int64_t(cy) + r; ++y64) {
    for (int64_t x64 = int64_t(cx) - r; x64 <= int64_t(cx) + r; ++x64) {
      if (abandon && abandon->load(std::memory_order_relaxed)) return std::nullopt;
      const int32_t x = int32_t(x64), y = int32_t(y64);
      const float beat = best ? best->err : std::numeric_limits<float>::infinity();
      const std::optional<float> e =
          measure_until(level, x, y, step, min_overlap, compensate, interior, beat, kWindowBand);
      if (!e) continue;
      if (!best || window_prefers(*best, ScoredShift{x, y, *e})) best = ScoredShift{x, y, *e};
    }
  }
  return best;
}

// window_best's answer is its choice among the exact errors: a measure ends early
// (+inf) only once a partial sum of non-negative terms, which float addition keeps
// monotone, exceeds the best so far by more than kWindowBand, and then the exact error
// does too, which window_prefers never takes. So the shifts may be measured at the
// same time against other beats, as long as a +inf is read only where its beat is no
// lower than the best of the choice at that point; elsewhere the shift is measured
// again in full. Each beat here is the lowest exact error of the shifts before it
// known so far plus a margin: the choice's best may lie above the lowest error of the
// shifts before, by at most kWindowBand (and rounding) for each step to a shift of
// smaller Manhattan length, which the margin is ample for, so that the second
// measure is all but never needed.
std::optional<ScoredShift> window_best_split(const GrayPair& level, int32_t cx, int32_t cy, int32_t r, uint32_t step,
                                             float min_overlap, bool compensate, const Iv& interior, size_t threads) {
  if (threads < 2 || r < 1) return window_best(level, cx, cy, r, step, min_overlap, compensate, interior);
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kBeatMargin = 0.05f;
  const int64_t side = 2 * int64_t(r) + 1;
  const size_t count = size_t(side * side);
  auto shift_at = [&](size_t k) {
    return std::pair<int32_t, int32_t>{int32_t(int64_t(cx) - r + int64_t(k) % side),
                                       int32_t(int64_t(cy) - r + int64_t(k) / side)};
  };
  struct Scored {
    std::optional<float> e;
    float beat = kInf;
    std::atomic<float> exact{kInf};  // the exact error once known, for the beats of later shifts
  };
  const std::unique_ptr<Scored[]> got(new Scored[count]);
  auto measure = [&](size_t k) {
    float low = kInf;
    for (size_t j = 0; j < k; ++j) low = std::min(low, got[j].exact.load(std::memory_order_acquire));
    const float beat = low + kBeatMargin;
    const auto [x, y] = shift_at(k);
    got[k].e = measure_until(level, x, y, step, min_overlap, compensate, interior, beat, kWindowBand);
    got[k].beat = beat;
    if (got[k].e && std::isfinite(*got[k].e)) got[k].exact.store(*got[k].e, std::memory_order_release);
  };
  std::atomic<size_t> next{0};
  for_parts(threads, threads, [&](size_t, size_t) {
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) measure(k);
  });
  std::optional<ScoredShift> best;
  for (size_t k = 0; k < count; ++k) {
    if (!got[k].e) continue;
    const auto [x, y] = shift_at(k);
    float e = *got[k].e;
    if (std::isinf(e) && (!best || got[k].beat < best->err))
      e = *measure_until(level, x, y, step, min_overlap, compensate, interior, kInf, 0);
    const ScoredShift cand{x, y, e};
    if (!best || window_prefers(*best, cand)) best = cand;
  }
  return best;
}

std::optional<ScoredShift> best_in_window(const Gray& prev, const Gray& next, int32_t cx, int32_t cy, int32_t r,
                                          uint32_t step, float min_overlap, bool compensate, const Iv& interior) {
  return window_best(GrayPair{prev, next}, cx, cy, r, step, min_overlap, compensate, interior);
}

}  // namespace stitch2d
