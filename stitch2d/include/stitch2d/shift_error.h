// The shift error: mean absolute grey difference between two frames over their
// overlap under a shift, inside the interior box, averaged row by row. Pixel (x, y)
// of the new image is compared with (x + dx, y + dy) of the previous one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "stitch2d/picture.h"

namespace stitch2d {

// Interior box: columns [x0, x1), rows [y0, y1).
struct Iv {
  int32_t x0 = 0;
  int32_t x1 = 0;
  int32_t y0 = 0;
  int32_t y1 = 0;

  // The box on an image reduced by k: starts rounded down, ends rounded up.
  Iv at_level(int32_t k) const;
  bool operator==(const Iv&) const = default;
};

// "Iv { x0: 0, x1: 1280, y0: 64, y1: 700 }"
std::string to_string(const Iv& iv);

struct ScoredShift {
  int32_t dx = 0;
  int32_t dy = 0;
  float err = 0;
  bool operator==(const ScoredShift&) const = default;
};

// The window's tie rule: does `cand` replace the current `best`? Better by more than
// 0.0001, or within that band and strictly closer to no movement.
bool window_prefers(const ScoredShift& best, const ScoredShift& cand);

// Nothing when the overlap is thinner than 4 pixels or covers less than
// min_overlap of the interior. step samples every step-th row and column.
std::optional<float> overlap_error(const Gray& prev, const Gray& next, int32_t dx, int32_t dy, uint32_t step,
                                   float min_overlap, bool compensate, const Iv& interior);

// Best of the (2r + 1)^2 shifts around (cx, cy), visited row by row. A later shift
// wins when it is better by more than 0.0001, or within that band and strictly
// closer to no movement (|x| + |y|).
std::optional<ScoredShift> best_in_window(const Gray& prev, const Gray& next, int32_t cx, int32_t cy, int32_t r,
                                          uint32_t step, float min_overlap, bool compensate, const Iv& interior);

}  // namespace stitch2d
