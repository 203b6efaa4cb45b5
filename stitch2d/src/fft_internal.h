#pragma once

#include <span>

#include "stitch2d/fft.h"

namespace stitch2d {

// fft2 for an array whose rows from nonzero_rows on are all zero: those rows skip
// their row transform. Forward results equal fft2's apart from the sign of zeros.
void fft2_zero_tail(std::span<Complex32> values, size_t n, size_t m, size_t nonzero_rows, bool inverse);

}  // namespace stitch2d
