#include "stitch2d/follow.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "stitch2d/shift_error.h"

namespace stitch2d {

namespace {

constexpr int64_t kRestShare = 4;  // from rest a hand moves the page under a quarter of the frame
// From one grab to the next a hand moves the page between half and twice as far as
// before, give or take a tenth of the frame.
constexpr int64_t kSpeedChange = 2;
constexpr int64_t kSpeedSlack = 10;
// Rough fits where the page was, in a row, that show it changes by itself: a still page
// shows the same pixels while it stands, and a frame that moved a whole section on fits
// where the page was only now and then.
constexpr int kLivelyAfter = 3;
// Shifts along the axis refined at full size: the true move and look-alike sections.
constexpr size_t kExactTries = 3;

// Along one axis: the step s after a move of l on it, with the frame's side n.
bool jumps_along(int64_t l, int64_t s, int64_t n) {
  if (s == 0) return false;
  if (l == 0) return true;              // across the way the page went
  if ((l < 0) != (s < 0)) return true;  // back against it
  const int64_t a = std::abs(s), b = std::abs(l), slack = n / kSpeedSlack;
  return a > kSpeedChange * b + slack || a * kSpeedChange < b - kSpeedChange * slack;
}

}  // namespace

std::optional<std::pair<Match, Margins>> exact_along(const Prepared& prev, const Prepared& next, bool vertical,
                                                     const Opts& opts) {
  if (prev.full.w != next.full.w || prev.full.h != next.full.h || prev.g != next.g) return std::nullopt;
  const InteriorSearch in = find_interior(prev.full, next.full);
  if (in.identical) return std::pair{Match{0, 0, 0.0f}, Margins{}};
  const int32_t g = int32_t(prev.g);
  const Iv small_iv = in.interior.at_level(g);
  const int32_t n = int32_t(vertical ? prev.small.h : prev.small.w);
  std::vector<ScoredShift> scored;
  for (int32_t s = -(n - 1); s < n; ++s) {
    const int32_t dx = vertical ? 0 : s, dy = vertical ? s : 0;
    if (const auto e = overlap_error(prev.small, next.small, dx, dy, 1, opts.min_overlap, false, small_iv))
      scored.push_back({dx, dy, *e});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const ScoredShift& a, const ScoredShift& b) { return a.err < b.err; });
  // A true move is a sharp minimum; its neighbours on the small images are not others.
  std::vector<ScoredShift> picked;
  for (const ScoredShift& c : scored) {
    if (picked.size() == kExactTries) break;
    bool near = false;
    for (const ScoredShift& q : picked) near = near || std::abs(q.dx - c.dx) + std::abs(q.dy - c.dy) <= 1;
    if (!near) picked.push_back(c);
  }
  const Iv half_iv = in.interior.at_level(2);
  std::vector<ScoredShift> halves;
  for (const ScoredShift& c : picked)
    if (const auto h = best_in_window(prev.half, next.half, c.dx * g / 2, c.dy * g / 2, std::max(1, g / 2) + 1, 1,
                                      opts.min_overlap, false, half_iv))
      halves.push_back(*h);
  std::stable_sort(halves.begin(), halves.end(),
                   [](const ScoredShift& a, const ScoredShift& b) { return a.err < b.err; });
  // Full size is the costly step: the best half-size fit first, and the first exact one ends it.
  for (const ScoredShift& h : halves) {
    const auto f = best_in_window(prev.full, next.full, 2 * h.dx, 2 * h.dy, 1, 1, opts.min_overlap, false, in.interior);
    if (f && f->err <= kExactErr) return std::pair{Match{f->dx, f->dy, f->err}, in.margins};
  }
  return std::nullopt;
}

bool is_jump(const std::optional<Step>& last, const Step& s, uint32_t w, uint32_t h) {
  if (!last)
    return (s.dx != 0 && s.dy != 0) || std::abs(s.dx) * kRestShare > int64_t(w) ||
           std::abs(s.dy) * kRestShare > int64_t(h);
  return jumps_along(last->dx, s.dx, int64_t(w)) || jumps_along(last->dy, s.dy, int64_t(h));
}

bool Follow::believe(const Move& mv) {
  const Step s{mv.x - x, mv.y - y};
  const bool exact = mv.m.err <= kExactErr, fits = mv.m.err <= kFollowMaxErr;
  if (s.dx == 0 && s.dy == 0) {  // where the page was: nothing to place, nothing lost
    changes = exact || !fits ? 0 : changes + 1;
    if (changes >= kLivelyAfter) lively = true;
    return exact || (fits && lively);
  }
  changes = 0;
  const bool onward = !is_jump(last, s, w, h);
  const bool trusted = exact && mv.share >= kThinShare;
  if (!trusted && !((exact || (lively && fits)) && !lost && onward)) {
    lose();
    return false;
  }
  if (exact && lost) found = true;
  last = s;
  x = mv.x;
  y = mv.y;
  return true;
}

}  // namespace stitch2d
