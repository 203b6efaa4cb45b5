#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gray_internal.h"
#include "parallel_internal.h"
#include "stitch2d/picture.h"

namespace stitch2d {

namespace {

int absdiff(uint32_t a, uint32_t b) { return std::abs(int(a) - int(b)); }

#if defined(__SSE2__)
// Luma of four pixels as four 32-bit lanes, with the exact integer arithmetic.
inline __m128i luma4(__m128i px) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights = _mm_setr_epi16(77, 150, 29, 0, 77, 150, 29, 0);
  const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(px, zero), weights);
  const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(px, zero), weights);
  const __m128 a = _mm_castsi128_ps(lo), b = _mm_castsi128_ps(hi);
  const __m128i rg = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i bx = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_srli_epi32(_mm_add_epi32(rg, bx), 8);
}
#endif

// One output row of a 2 x 2 box mean from source rows r0 and r1.
void halve_row(const uint8_t* r0, const uint8_t* r1, uint8_t* out, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i even = _mm_set1_epi16(0x00FF);
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * i));
    __m128i sum = _mm_add_epi16(_mm_and_si128(a, even), _mm_srli_epi16(a, 8));
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_and_si128(b, even), _mm_srli_epi16(b, 8)));
    const __m128i q = _mm_srli_epi16(sum, 2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(q, q));
  }
#endif
  for (; i < n; ++i) out[i] = uint8_t((uint32_t(r0[2 * i]) + r0[2 * i + 1] + r1[2 * i] + r1[2 * i + 1]) / 4);
}

// Luma of pixels [begin, end) of p into out.
void luma_run(const uint8_t* in, uint8_t* out, size_t begin, size_t end) {
  in += begin * 4;
  size_t i = begin;
#if defined(__SSE2__)
  for (; i + 16 <= end; i += 16, in += 64) {
    const __m128i l0 = luma4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    const __m128i l1 = luma4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)));
    const __m128i l2 = luma4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32)));
    const __m128i l3 = luma4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48)));
    const __m128i w01 = _mm_packs_epi32(l0, l1), w23 = _mm_packs_epi32(l2, l3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(w01, w23));
  }
#endif
  for (; i < end; ++i, in += 4) out[i] = uint8_t(luma(in));
}

// Pixels a thread of gray_into takes on at the least: below this a thread's start
// costs more than it saves.
constexpr size_t kGrayPart = size_t(1) << 19;

}  // namespace

void gray_into(const Picture& p, Gray& out) {
  out.w = p.w;
  out.h = p.h;
  out.pixels.resize(size_t(p.w) * p.h);  // every pixel is written below
  const size_t n = out.pixels.size();
  const size_t parts = std::min(spare_threads(), std::max<size_t>(1, n / kGrayPart));
  if (parts <= 1) return luma_run(p.bytes.data(), out.pixels.data(), 0, n);
  // Whole rows a part: 16-pixel steps then run to the same values in any split.
  for_parts(out.h, parts,
            [&](size_t y0, size_t y1) { luma_run(p.bytes.data(), out.pixels.data(), y0 * out.w, y1 * out.w); });
}

Gray gray_of(const Picture& p) {
  Gray g;
  gray_into(p, g);
  return g;
}

void downsample_into(const Gray& src, size_t k, Gray& out) {
  if (k < 2) {
    out = src;
    return;
  }
  const size_t w = src.w, h = src.h;
  auto row = [&](size_t y) { return src.row(y); };
  // A source without pixels has nothing to average: one black pixel, not a line
  // of (W / k) zeros, so that a 0-high picture of huge width costs nothing.
  if (w == 0 || h == 0) {
    out.w = out.h = 1;
    out.pixels.assign(1, 0);
    return;
  }
  out.w = std::max<size_t>(1, w / k);
  out.h = std::max<size_t>(1, h / k);
  out.pixels.assign(out.w * out.h, 0);
  const size_t bw = std::min(w, k), bh = std::min(h, k);  // a block's clipped size
  const size_t used_w = std::min(w, out.w * k);
  if (k == 2 && w >= 2 && h >= 2) {
    for (size_t j = 0; j < out.h; ++j) halve_row(row(2 * j), row(2 * j + 1), out.pixels.data() + j * out.w, out.w);
    return;
  }
  std::vector<uint64_t> sums(out.w);
  for (size_t j = 0; j < out.h; ++j) {
    std::fill(sums.begin(), sums.end(), 0);
    for (size_t y = j * k; y < j * k + bh; ++y) {
      const uint8_t* r = row(y);
      size_t done = 0;  // blocks summed by the fast path
#if defined(__SSE2__)
      if (k % 8 == 0 && bw == k) {
        // Sums of eight bytes at a time: exact, so the same as the plain loop.
        const __m128i zero = _mm_setzero_si128();
        const size_t per = k / 8;
        for (size_t i = 0; i < out.w; ++i) {
          uint64_t block = 0;
          const uint8_t* b = r + i * k;
          for (size_t q = 0; q < per; ++q)
            block += uint64_t(
                _mm_cvtsi128_si32(_mm_sad_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 8 * q)), zero)));
          sums[i] += block;
        }
        done = out.w;
      }
#endif
      if (done == 0) {
        for (size_t i = 0, x = 0; i < out.w; ++i) {
          uint32_t block = 0;
          for (const size_t end = std::min(used_w, x + bw); x < end; ++x) block += r[x];
          sums[i] += block;
        }
      }
    }
    const uint64_t count = uint64_t(bw) * bh;
    uint8_t* o = out.pixels.data() + j * out.w;
    for (size_t i = 0; i < out.w; ++i) o[i] = uint8_t(sums[i] / count);
  }
}

Gray Gray::downsample(size_t k) const {
  Gray out;
  downsample_into(*this, k, out);
  return out;
}

uint64_t Picture::detail() const {
  if (w <= 1 || h <= 1) return 0;
  uint64_t sum = 0;
  for (uint32_t y = 0; y + 1 < h; y += 2) {
    const uint8_t* r = row(y);
    const uint8_t* below = row(y + 1);
    for (uint32_t x = 0; x + 1 < w; x += 2) {
      const uint32_t l = luma(r + size_t(x) * 4);
      sum += uint64_t(absdiff(luma(r + size_t(x + 1) * 4), l)) + absdiff(luma(below + size_t(x) * 4), l);
    }
  }
  return sum;
}

bool Picture::flat_change_only(const Picture& other) const {
  if (h < 4 || w < 4 || other.w != w || other.h != h) return false;
  const uint64_t samples = uint64_t((w - 1 + 1) / 2) * ((h - 1 + 1) / 2);
  uint64_t hist[64] = {};
  uint64_t changed = 0, edged = 0;
  for (uint32_t y = 0; y + 1 < h; y += 2) {
    const uint8_t* ra = row(y);
    const uint8_t* below = row(y + 1);
    const uint8_t* rb = other.row(y);
    for (uint32_t x = 0; x + 1 < w; x += 2) {
      const uint32_t la = luma(ra + size_t(x) * 4);
      const uint32_t lb = luma(rb + size_t(x) * 4);
      if (absdiff(la, lb) <= 8) continue;
      ++hist[la >> 2];
      ++changed;
      if (absdiff(luma(ra + size_t(x + 1) * 4), la) > 2 || absdiff(luma(below + size_t(x) * 4), la) > 2) ++edged;
    }
    // More edged samples than 2 % of all samples can be no more than 2 % of the changed
    // ones, whatever the rows left: the answer is already no (moved content ends here).
    if (edged * 50 > samples) return false;
  }
  if (changed == 0) return false;
  size_t mode = 0;
  for (size_t b = 0; b < 64; ++b)
    if (hist[b] >= hist[mode]) mode = b;  // equal counts: the higher bin wins
  uint64_t window = 0;
  for (size_t b = mode == 0 ? 0 : mode - 1; b <= std::min<size_t>(mode + 1, 63); ++b) window += hist[b];
  return changed * 200 >= samples && edged * 50 <= changed && window * 100 >= changed * 95;
}

}  // namespace stitch2d
