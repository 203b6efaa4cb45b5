// A frame turned once into what registration needs: grey images at full, half and
// small size (longer side at most 256) and the spectrum of the small one after
// mean removal and a raised-cosine edge taper, zero-padded to twice its size
// rounded up to powers of two (at most 512 x 512).
#pragma once

#include <memory>
#include <vector>

#include "stitch2d/fft.h"
#include "stitch2d/picture.h"

namespace stitch2d {

// The small image's longer side stays at or below this.
inline constexpr size_t kSmallSide = 256;

struct LevelSums;

struct Prepared {
  Gray full;
  Gray half;
  Gray small;
  std::vector<Complex32> spectrum;  // fft_w x fft_h, row-major
  size_t g = 2;                     // downsampling factor of small, a power of two >= 2
  size_t fft_w = 1;
  size_t fft_h = 1;
  // Box sums of the three grey images, which brightness-compensated registration
  // reads instead of summing pixels for every shift; absent until add_box_sums.
  std::shared_ptr<const LevelSums> sums;
};

Prepared prepare(const Picture& frame);

// prepare built into `out`, whose buffers are kept where they are large enough (a run
// of frames of one size then allocates nothing); with_sums adds the box sums as
// add_box_sums would, built beside the spectrum. Whatever out held is replaced.
void prepare_into(const Picture& frame, Prepared& out, bool with_sums);

// Adds the box sums to a prepared frame (once; registration builds them itself for
// a frame that lacks them).
void add_box_sums(Prepared& p);

// Factor g for a frame: the smallest power of two >= 2 with max(W, H) / g <= 256.
size_t small_factor(uint64_t w, uint64_t h);

// Taper weight of position i on a line of n pixels (1 everywhere when n < 4).
float taper_weight(size_t i, size_t n);

}  // namespace stitch2d
