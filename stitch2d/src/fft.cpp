#include "stitch2d/fft.h"

#include "fft_internal.h"
#include "parallel_internal.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <memory>
#include <new>
#include <numbers>
#include <utility>
#include <vector>

namespace stitch2d {

namespace {

bool power_of_two(size_t n) { return n != 0 && (n & (n - 1)) == 0; }

Complex32 mul(Complex32 p, Complex32 q) { return {p.re * q.re - p.im * q.im, p.re * q.im + p.im * q.re}; }

Complex32 step_rotation(size_t len, bool inverse) {
  double ang = 2.0 * std::numbers::pi / double(len);
  if (!inverse) ang = -ang;
  return {float(std::cos(ang)), float(std::sin(ang))};
}

// The twiddles of every stage, in the order the butterflies use them: stage len
// occupies [len/2 - 1, len - 1). Built with the same products as the plain loop.
std::vector<Complex32> twiddle_table(size_t n, bool inverse) {
  std::vector<Complex32> t(n > 1 ? n - 1 : 0);
  for (size_t len = 2; len <= n; len <<= 1) {
    const Complex32 wl = step_rotation(len, inverse);
    Complex32 w{1, 0};
    Complex32* out = t.data() + len / 2 - 1;
    for (size_t k = 0; k < len / 2; ++k) {
      out[k] = w;
      w = mul(w, wl);
    }
  }
  return t;
}

// Eight independent transforms side by side: lane l of element i is
// re[i * 8 + l], im[i * 8 + l]. Each lane performs exactly the operations of the
// scalar transform, so the results are bit-identical to it.
constexpr size_t kLanes = 8;
typedef float Lanes __attribute__((vector_size(kLanes * sizeof(float))));

// The AVX clone performs the same IEEE single operations lane by lane (no FMA is
// enabled), so both clones give the same bits.
__attribute__((target_clones("avx", "default"))) void fft_lanes(Lanes* re, Lanes* im, size_t n,
                                                                const std::vector<Complex32>& tw, bool inverse) {
  if (n >= 2) {
    size_t j = 0;
    for (size_t i = 1; i < n; ++i) {
      size_t b = n >> 1;
      while (j & b) {
        j &= ~b;
        b >>= 1;
      }
      j |= b;
      if (i < j) {
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
      }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
      const size_t half = len / 2;
      const Complex32* w = tw.data() + half - 1;
      for (size_t s = 0; s < n; s += len) {
        for (size_t k = 0; k < half; ++k) {
          const Lanes wr = Lanes{} + w[k].re, wi = Lanes{} + w[k].im;
          const size_t a = s + k, b = a + half;
          const Lanes tr = re[b] * wr - im[b] * wi;
          const Lanes ti = re[b] * wi + im[b] * wr;
          const Lanes ur = re[a], ui = im[a];
          re[a] = ur + tr;
          im[a] = ui + ti;
          re[b] = ur - tr;
          im[b] = ui - ti;
        }
      }
    }
  }
  if (inverse && n > 0) {
    const float scale = 1.0f / float(n);
    for (size_t i = 0; i < n; ++i) {
      re[i] *= scale;
      im[i] *= scale;
    }
  }
}

// Runs of eight complex values, `stride` elements apart, split into real and imaginary
// lanes and back: pure data movement.
__attribute__((target_clones("avx", "default"))) void gather_run(const Complex32* src, size_t stride, size_t len,
                                                                 float* re, float* im) {
  for (size_t i = 0; i < len; ++i, src += stride)
    for (size_t l = 0; l < kLanes; ++l) {
      re[i * kLanes + l] = src[l].re;
      im[i * kLanes + l] = src[l].im;
    }
}

__attribute__((target_clones("avx", "default"))) void scatter_run(Complex32* dst, size_t stride, size_t len,
                                                                  const float* re, const float* im) {
  for (size_t i = 0; i < len; ++i, dst += stride)
    for (size_t l = 0; l < kLanes; ++l) dst[l] = {re[i * kLanes + l], im[i * kLanes + l]};
}

// Transforms sequences [q_begin, q_end) of fft_many's, eight at a time from q_begin.
void fft_batches(Complex32* base, size_t q_begin, size_t q_end, size_t seq_stride, size_t elem_stride, size_t len,
                 const std::vector<Complex32>& tw, bool inverse) {
  // Explicitly aligned: the AVX clone uses aligned 32-byte loads.
  struct Free {
    void operator()(Lanes* p) const { ::operator delete(p, std::align_val_t(64)); }
  };
  const std::unique_ptr<Lanes, Free> re_buf(
      static_cast<Lanes*>(::operator new(2 * len * sizeof(Lanes), std::align_val_t(64))));
  Lanes* re = re_buf.get();
  Lanes* im = re + len;
  // The lanes as plain floats: element i of lane l at [i * kLanes + l].
  float* re_f = reinterpret_cast<float*>(re);
  float* im_f = reinterpret_cast<float*>(im);
  for (size_t q0 = q_begin; q0 < q_end; q0 += kLanes) {
    const size_t lanes = std::min(kLanes, q_end - q0);
    if (seq_stride == 1 && lanes == kLanes) {
      // Eight neighbouring columns: element i of all lanes is one run of eight values.
      gather_run(base + q0, elem_stride, len, re_f, im_f);
      fft_lanes(re, im, len, tw, inverse);
      scatter_run(base + q0, elem_stride, len, re_f, im_f);
      continue;
    }
    // Whole sequences in and out: the reads of a row stay contiguous.
    if (lanes < kLanes) std::fill_n(re_f, 2 * len * kLanes, 0.0f);
    for (size_t l = 0; l < lanes; ++l) {
      const Complex32* in = base + (q0 + l) * seq_stride;
      for (size_t i = 0; i < len; ++i) {
        re_f[i * kLanes + l] = in[i * elem_stride].re;
        im_f[i * kLanes + l] = in[i * elem_stride].im;
      }
    }
    fft_lanes(re, im, len, tw, inverse);
    for (size_t l = 0; l < lanes; ++l) {
      Complex32* out = base + (q0 + l) * seq_stride;
      for (size_t i = 0; i < len; ++i) out[i * elem_stride] = {re_f[i * kLanes + l], im_f[i * kLanes + l]};
    }
  }
}

// Values of transforms worth a thread of their own (a few tenths of a millisecond).
constexpr size_t kSplitValues = size_t(1) << 16;

// Transforms `count` sequences of length len, sequence q starting at base + q * seq_stride
// with its elements elem_stride apart. The sequences are independent, so runs of eight
// may go to several threads without changing a bit.
void fft_many(Complex32* base, size_t count, size_t seq_stride, size_t elem_stride, size_t len, bool inverse) {
  if (!power_of_two(len)) throw std::invalid_argument("FFT length must be a power of two");
  const std::vector<Complex32> tw = twiddle_table(len, inverse);
  const size_t batches = (count + kLanes - 1) / kLanes;
  const size_t parts = std::min({spare_threads(), batches, count * len / kSplitValues});
  if (parts < 2) {
    fft_batches(base, 0, count, seq_stride, elem_stride, len, tw, inverse);
    return;
  }
  for_parts(batches, parts, [&](size_t b, size_t e) {
    fft_batches(base, b * kLanes, std::min(count, e * kLanes), seq_stride, elem_stride, len, tw, inverse);
  });
}

}  // namespace

void fft(std::span<Complex32> a, bool inverse) {
  const size_t n = a.size();
  if (n >= 2) {
    if (!power_of_two(n)) throw std::invalid_argument("FFT length must be a power of two");
    size_t j = 0;
    for (size_t i = 1; i < n; ++i) {
      size_t b = n >> 1;
      while (j & b) {
        j &= ~b;
        b >>= 1;
      }
      j |= b;
      if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
      const Complex32 wl = step_rotation(len, inverse);
      for (size_t s = 0; s < n; s += len) {
        Complex32 w{1, 0};
        for (size_t k = 0; k < len / 2; ++k) {
          const Complex32 u = a[s + k];
          const Complex32 t = mul(a[s + k + len / 2], w);
          a[s + k] = {u.re + t.re, u.im + t.im};
          a[s + k + len / 2] = {u.re - t.re, u.im - t.im};
          w = mul(w, wl);
        }
      }
    }
  }
  if (inverse && n > 0) {
    const float scale = 1.0f / float(n);
    for (Complex32& c : a) {
      c.re *= scale;
      c.im *= scale;
    }
  }
}

void fft2(std::span<Complex32> values, size_t n, size_t m, bool inverse) {
  fft2_zero_tail(values, n, m, SIZE_MAX, inverse);
}

void fft2_filled(std::span<Complex32> values, size_t n, size_t m, bool inverse,
                 const std::function<void(size_t, size_t)>& fill) {
  size_t cells = 0;
  if (n == 0 || m == 0 || __builtin_mul_overflow(n, m, &cells) || values.size() != cells)
    throw std::invalid_argument("FFT array not its rows times columns");
  if (!power_of_two(n)) throw std::invalid_argument("FFT length must be a power of two");
  const std::vector<Complex32> tw = twiddle_table(n, inverse);
  auto rows = [&](size_t b, size_t e) {
    const size_t r0 = b * kLanes, r1 = std::min(m, e * kLanes);
    fill(r0, r1);
    fft_batches(values.data(), r0, r1, n, 1, n, tw, inverse);
  };
  const size_t batches = (m + kLanes - 1) / kLanes;
  const size_t parts = std::min({spare_threads(), batches, cells / kSplitValues});
  if (parts < 2) {
    rows(0, batches);
  } else {
    for_parts(batches, parts, rows);
  }
  fft_many(values.data(), n, 1, n, m, inverse);
}

void fft2_zero_tail(std::span<Complex32> values, size_t n, size_t m, size_t nonzero_rows, bool inverse) {
  if (n == 0) throw std::invalid_argument("chunk size must be non-zero");
  size_t cells = 0;
  if (__builtin_mul_overflow(n, m, &cells) || values.size() < cells)
    throw std::invalid_argument("FFT array shorter than its rows times columns");
  const size_t full_rows = values.size() / n;
  // A row of zeros transforms to zeros (up to the sign of zero, which nothing reads).
  fft_many(values.data(), std::min(full_rows, nonzero_rows), n, 1, n, inverse);
  if (values.size() % n) fft(values.subspan(full_rows * n), inverse);
  if (m > 0) fft_many(values.data(), n, 1, n, m, inverse);
}

}  // namespace stitch2d
