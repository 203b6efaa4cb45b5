#pragma once

#include <memory>
#include <span>
#include <vector>

#include "stitch2d/prepare.h"
#include "stitch2d/register.h"

namespace stitch2d {

// The correlation surface of two prepared frames of one size: the real parts of the
// inverse transform of the normalised cross-power spectrum.
std::vector<float> correlation(const Prepared& prev, const Prepared& next);

// Where correlation_into works, kept between calls.
struct SurfaceSpace {
  std::unique_ptr<Complex32[]> c;
  size_t size = 0;
};
// correlation() in the given space; the answer points into it.
std::span<const float> correlation_into(const Prepared& prev, const Prepared& next, SurfaceSpace& space);

// register_frames with at most `threads` threads for its parallel parts (1: all on
// the calling thread); the answer is the same for any count.
std::optional<std::pair<Match, Margins>> register_frames_using(const Prepared& prev, const Prepared& next, uint8_t dir,
                                                               const Opts& opts, size_t threads);

}  // namespace stitch2d
