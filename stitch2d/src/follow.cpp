#include "stitch2d/follow.h"

#include <cstdlib>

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

// Along one axis: the step s after a move of l on it, with the frame's side n.
bool jumps_along(int64_t l, int64_t s, int64_t n) {
  if (s == 0) return false;
  if (l == 0) return true;              // across the way the page went
  if ((l < 0) != (s < 0)) return true;  // back against it
  const int64_t a = std::abs(s), b = std::abs(l), slack = n / kSpeedSlack;
  return a > kSpeedChange * b + slack || a * kSpeedChange < b - kSpeedChange * slack;
}

}  // namespace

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
  if (!exact && !(lively && !lost && fits && !is_jump(last, s, w, h))) {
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
