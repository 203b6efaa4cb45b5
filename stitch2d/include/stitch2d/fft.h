// Radix-2 complex FFT in 32-bit floats with a fixed operation order, so that every
// build gives bit-identical results (the whole build uses -ffp-contract=off).
//
// Forward uses e^(-2*pi*i*k/len), inverse e^(+2*pi*i*k/len) and scales by 1/n
// (1/n as a float, once per transform). Twiddles: one cosine and one sine per
// stage in double, converted to float, then advanced by repeated float products.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>

namespace stitch2d {

// Trivial on purpose: large scratch arrays need not be zeroed before use.
struct Complex32 {
  float re;
  float im;
  bool operator==(const Complex32&) const = default;
};

// In place. The length must be a power of two (0 and 1 are left as they are,
// apart from the inverse's scaling); any other length throws std::invalid_argument.
void fft(std::span<Complex32> values, bool inverse);

// In place on an n x m row-major array: every row, then every column. n == 0
// throws std::invalid_argument("chunk size must be non-zero"); fewer than n * m
// values throws too. Rows are transformed over the whole array, so a longer array
// has its extra run transformed as a row only.
void fft2(std::span<Complex32> values, size_t n, size_t m, bool inverse);

}  // namespace stitch2d
