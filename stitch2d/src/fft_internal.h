#pragma once

#include <functional>
#include <span>

#include "stitch2d/fft.h"

namespace stitch2d {

// fft2 for an array whose rows from nonzero_rows on are all zero: those rows skip
// their row transform. Forward results equal fft2's apart from the sign of zeros.
void fft2_zero_tail(std::span<Complex32> values, size_t n, size_t m, size_t nonzero_rows, bool inverse);

// fft2 of exactly m rows of n values, each run of rows written by fill(first, end) on
// the thread that then transforms it, just before: large arrays go to several threads
// this way without a pass of their own for the filling.
void fft2_filled(std::span<Complex32> values, size_t n, size_t m, bool inverse,
                 const std::function<void(size_t, size_t)>& fill);

}  // namespace stitch2d
