// Registration of a new frame against the previous one: static margins give the
// interior; phase correlation of the small images gives peaks; peaks become shift
// hypotheses, searched on the small images and refined at half and full size.
// A first pass uses the 6 strongest peaks, a second pass 48 when the first found
// nothing good enough. Pure: nothing is kept between calls, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "stitch2d/prepare.h"
#include "stitch2d/shift_error.h"

namespace stitch2d {

// The new frame's pixel (x, y) shows what the previous frame shows at (x + dx, y + dy).
struct Match {
  int32_t dx = 0;
  int32_t dy = 0;
  float err = 0;
  bool operator==(const Match&) const = default;
};

// Static rows and columns of the pair, each capped at 30 % of the frame's side.
struct Margins {
  int32_t top = 0;
  int32_t bottom = 0;
  int32_t left = 0;
  int32_t right = 0;
  bool operator==(const Margins&) const = default;
};

struct Opts {
  float max_err = 255.0f;
  float min_overlap = 0.08f;
  bool compensate = false;  // brightness compensation instead of the margin search
};

// Direction codes: which shifts a result may have.
enum Dir : uint8_t { kDirAny = 0, kDirDown = 1, kDirUp = 2, kDirRight = 3, kDirLeft = 4 };

// True when (dx, dy) is allowed for a w x h frame moving in direction dir.
// An unknown code allows nothing.
bool passes_direction(uint8_t dir, int64_t dx, int64_t dy, uint64_t w, uint64_t h);

// Frames with a side at or beyond this cannot be registered: shifts and boxes are
// signed 32-bit numbers.
inline constexpr uint64_t kMaxRegisterSide = uint64_t(1) << 30;

// Nothing when the sizes differ or no shift within opts.max_err moves in direction dir.
// With ZEPHRAN_DEBUG set (any value) the interior and every refined candidate are
// written to standard error.
std::optional<std::pair<Match, Margins>> register_frames(const Prepared& prev, const Prepared& next, uint8_t dir,
                                                         const Opts& opts);

// Static margins of a pair (compensation off): leading and trailing rows, then
// columns, whose mean difference is at most 2 grey levels, capped at 30 %.
// `identical` when every row is static (then the box and margins are not set).
struct InteriorSearch {
  Iv interior;
  Margins margins;
  bool identical = false;
};
InteriorSearch find_interior(const Gray& prev, const Gray& next);

// Registration's choice among refined candidates: does `cand` replace `best`?
// Better by more than 0.001, or within that band and strictly closer to no movement.
bool choice_prefers(const Match& best, const Match& cand);

// Whether the search ends after the first pass: its best is good enough
// (max_err with compensation, else min(max_err, 0.6)), or there are no more peaks.
bool ends_after_first_pass(const std::optional<Match>& best, size_t peak_count, const Opts& opts);

// Shortest text that reads back as the same float, always with a point
// ("0.0", "12.0", "0.84375"); exponent form below 1e-4 or from 1e16 on ("1e-5").
std::string format_f32(float v);

// "Match { dx: 0, dy: 412, err: 0.84375 }"
std::string to_string(const Match& m);
// "None" or "Some(Match { ... })"
std::string to_string(const std::optional<Match>& m);

}  // namespace stitch2d
