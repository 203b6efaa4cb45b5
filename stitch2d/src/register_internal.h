#pragma once

#include <vector>

#include "stitch2d/prepare.h"

namespace stitch2d {

// The correlation surface of two prepared frames of one size: the real parts of the
// inverse transform of the normalised cross-power spectrum.
std::vector<float> correlation(const Prepared& prev, const Prepared& next);

}  // namespace stitch2d
