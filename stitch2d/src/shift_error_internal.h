#pragma once

#include <optional>

#include "stitch2d/shift_error.h"

namespace stitch2d {

// overlap_error that may stop early: once the error is sure to exceed beat by more
// than band, the answer is +inf instead of the exact value. beat = +inf never stops.
std::optional<float> measure_until(const Gray& prev, const Gray& next, int32_t dx, int32_t dy, uint32_t step,
                                   float min_overlap, bool compensate, const Iv& interior, float beat, float band);

}  // namespace stitch2d
