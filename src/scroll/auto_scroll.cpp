#include "scroll/auto_scroll.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tb::scroll {

uint32_t settle_ms(const ScrollCfg& cfg) { return std::clamp(cfg.settle_ms, kSettleMinMs, kSettleMaxMs); }

float step_fraction(const ScrollCfg& cfg) { return std::clamp(cfg.step_fraction, 0.2f, 0.85f); }

namespace {

int32_t saturate_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= float(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= float(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

int32_t extent_of(const ScrollSession& s, Direction d) { return is_vertical(d) ? s.rect.h : s.rect.w; }

int64_t last_y(const Mosaic& m) { return m.tile_count() ? m.tile(m.tile_count() - 1).y : 0; }
int64_t last_x(const Mosaic& m) { return m.tile_count() ? m.tile(m.tile_count() - 1).x : 0; }

void wheel(ScrollSession& s, std::pair<int32_t, int32_t> vh) { s.io->send_wheel(vh.first, vh.second); }

void pause(ScrollSession& s, uint32_t ms) { sleep_ms(*s.io, ms); }

}  // namespace

int32_t next_notches(float fraction, int32_t extent, float ppn, int32_t n) {
  const int32_t k = saturate_i32(std::floor(fraction * float(extent) / std::max(ppn, 1.0f)));
  if (k <= 0) return 1;
  return std::min({k, std::max(2 * n, 2), kMaxNotches});
}

bool accept_kept(float err, int32_t shift, int32_t n, float ppn, int32_t extent) {
  if (err <= kTrustedErr) return true;
  const float expected = ppn > 0 ? float(n) * ppn : kFirstGuessShare * float(extent);
  return err <= kDoubtfulMaxErr && kDoubtShiftShare * expected > float(shift);
}

StepResult auto_scroll_step(ScrollSession& s, StepState& st, Direction d) {
  if (auto e = check_stop(s)) return {std::move(e), false, false};

  const Point p = s.io->pointer();
  if (std::abs(int64_t(p.x) - st.anchor.x) > kPointerSlackPx ||
      std::abs(int64_t(p.y) - st.anchor.y) > kPointerSlackPx) {
    if (!s.app)
      s.line("  pointer at " + std::to_string(p.x) + "," + std::to_string(p.y) + ", expected " +
             std::to_string(st.anchor.x) + "," + std::to_string(st.anchor.y));
    return {ScrollEnd::done(kNoteMouseMoved), false, false};
  }
  s.io->move_pointer(st.anchor);
  if (st.doubt && st.doubt_dir != d) st.doubt = false;  // the direction ended where the step said

  const uint32_t settle = settle_ms(s.cfg);
  const bool vertical = is_vertical(d);
  int32_t& n = vertical ? st.notches_v : st.notches_h;
  float& ppn = vertical ? st.px_per_notch_v : st.px_per_notch_h;
  const int32_t extent = extent_of(s, d);
  const uint8_t code = direction_code(d);
  Mosaic& m = *s.stitcher;

  for (;;) {
    wheel(s, wheel_step(d, n));
    pause(s, settle);
    StableGrab g = grab_stable_frame(s);
    if (!g.picture) return {g.failure, false, false};
    Outcome o = m.push(std::move(*g.picture), code);
    if (o.kind == Outcome::Kind::Still) {
      // A slow page may not have moved yet: one more settle before calling it the end.
      pause(s, settle);
      g = grab_stable_frame(s);
      if (!g.picture) return {g.failure, false, false};
      o = m.push(std::move(*g.picture), code);
    }
    if (!s.app)
      s.line("  step " + std::string(direction_text(d)) + " n=" + std::to_string(n) + " -> " + stitch2d::to_string(o) +
             " err " + fixed2(m.last_err()));

    if (st.doubt && st.doubt_dir == d) {
      st.doubt = false;
      if (o.kind != Outcome::Kind::Still) {
        // The page went on after a doubtful step that moved less than the wheel asked:
        // that step was no end of the page, so its placement and all after it are
        // withdrawn, and the run ends with the frames it placed with confidence.
        while (m.tile_count() > st.doubt_from && m.tile_count() >= 2) m.pop_last();
        s.msg = kMsgLost;
        emit_scroll_progress(s, true);
        return {ScrollEnd::done(kMsgLost), true, true};
      }
    }

    switch (o.kind) {
      case Outcome::Kind::First:
      case Outcome::Kind::Small: return {std::nullopt, false, false};
      case Outcome::Kind::Still: return {std::nullopt, true, false};
      case Outcome::Kind::Kept: {
        const int32_t shift = vertical ? std::abs(o.dy) : std::abs(o.dx);
        // The wheel turned along one axis only: a match that also moves across it was
        // found in a pattern that fits many shifts (an animation, flat paper).
        const bool across = (vertical ? o.dx : o.dy) != 0;
        if (!across && accept_kept(m.last_err(), shift, n, ppn, extent)) {
          // A step shorter than the wheel gave before is believed only as the end of the page.
          const bool short_step = ppn > 0 && float(shift) < kDoubtShiftShare * float(n) * ppn;
          if (m.last_err() > kTrustedErr || short_step) {
            st.doubt = true;
            st.doubt_dir = d;
            st.doubt_from = m.tile_count() - 1;
          }
          ppn = std::max(ppn, float(shift) / float(n));
          n = next_notches(step_fraction(s.cfg), extent, ppn, n);
          emit_scroll_progress(s, true);
          return {std::nullopt, false, false};
        }
        m.pop_last();
        break;  // a rejected step is handled as a loss
      }
      case Outcome::Kind::Lost: break;
    }

    wheel(s, wheel_step(d, -n));
    pause(s, settle);
    if (n == 1) {
      s.msg = kMsgLost;
      // Said at once: this direction is over, and no accepted step may follow to carry it.
      emit_scroll_progress(s, true);
      return {std::nullopt, true, true};
    }
    n = std::max(n / 2, 1);
    g = grab_stable_frame(s);
    if (!g.picture) return {g.failure, false, false};
    const Outcome o2 = m.push(std::move(*g.picture), 0);
    // The wheel went back along the axis: a match that moves across it is a wrong one
    // (a moving pattern fits many shifts), however small its error.
    const bool across = vertical ? o2.dx != 0 : o2.dy != 0;
    if (o2.kind == Outcome::Kind::Kept && (m.last_err() > kTrustedErr || across)) m.pop_last();
  }
}

ScrollEnd auto_scroll(ScrollSession& s) {
  StepState st;
  st.anchor = {int32_t(int64_t(s.rect.x) + s.rect.w / 2), int32_t(int64_t(s.rect.y) + s.rect.h / 2)};
  s.io->move_pointer(st.anchor);
  pause(s, kStartPauseMs);

  const ScrollCfg& cfg = s.cfg;
  const Mosaic& m = *s.stitcher;
  bool lost_any = false;

  // Runs steps in d until one reports finished or the bound (tested before every
  // step) holds. Returns an end when a step ended the run.
  struct Pass {
    std::optional<ScrollEnd> end;
    bool finished = false;  // a step reported the end of this direction
  };
  auto pass = [&](Direction d, auto bound) -> Pass {
    for (;;) {
      if (bound()) return {};
      StepResult r = auto_scroll_step(s, st, d);
      if (r.end) return {std::move(r.end), false};
      lost_any = lost_any || r.lost;
      if (r.finished) return {std::nullopt, true};
    }
  };
  auto never = [] { return false; };

  bool down_due = cfg.down;
  if (cfg.up) {
    Pass p = pass(Direction::Up, never);
    if (p.end) return *p.end;
    down_due = true;
  }
  bool right_due = cfg.right;
  if (cfg.left) {
    Pass p = pass(Direction::Left, never);
    if (p.end) return *p.end;
    right_due = true;
  }
  int64_t top = last_y(m);

  if (down_due) {
    bool going_down = true, bottom_known = false;
    int64_t bottom = 0;
    for (;;) {
      Pass p;
      if (going_down) {
        if (cfg.down && !bottom_known)
          p = pass(Direction::Down, never);
        else if (cfg.down)
          p = pass(Direction::Down, [&] { return last_y(m) >= bottom; });
        else
          p = pass(Direction::Down, [&] { return last_y(m) >= 0 || (bottom_known && last_y(m) >= bottom); });
      } else {
        p = pass(Direction::Up, [&] { return last_y(m) <= top; });
      }
      if (p.end) return *p.end;
      if (going_down && (p.finished || !bottom_known)) {
        bottom = last_y(m);
        bottom_known = true;
      }
      if (!going_down && p.finished) top = last_y(m);
      if (!right_due) break;
      if (!cfg.right && (m.tile_count() == 0 || last_x(m) >= 0)) break;
      StepResult r = auto_scroll_step(s, st, Direction::Right);
      if (r.end) return *r.end;
      lost_any = lost_any || r.lost;
      going_down = !going_down;
      if (r.finished) break;
    }
  } else if (right_due) {
    Pass p = cfg.right ? pass(Direction::Right, never) : pass(Direction::Right, [&] { return last_x(m) >= 0; });
    if (p.end) return *p.end;
  }
  // A run that lost the page somewhere did not reach its end: say so instead.
  return ScrollEnd::done(lost_any ? kMsgLost : kNoteEndOfPage);
}

}  // namespace tb::scroll
