#include "scroll/worker.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "scroll/auto_scroll.h"

namespace tb::scroll {

StitchSettings stitch_settings(bool automatic) {
  StitchSettings st;
  st.small_move = automatic ? 0.0f : 0.3f;
  st.max_err = 12.0f;
  st.min_overlap = 0.08f;
  st.compensate = false;
  st.follow = !automatic;
  return st;
}

namespace {

struct Extent {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

Extent extent_of(const Mosaic& m) {
  Extent e{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
  for (size_t i = 0; i < m.tile_count(); ++i) {
    const TileBox t = m.tile(i);
    e = {std::min(e.x0, t.x), std::min(e.y0, t.y), std::max(e.x1, t.x + int64_t(t.w)),
         std::max(e.y1, t.y + int64_t(t.h))};
  }
  return e;
}

// Where the page was lost, and which way it was going. Where it went from there is not
// known: the picture is taken to end there until it reaches a whole frame beyond that
// edge, the way the page was going (any way when it was at rest).
struct Loss {
  bool on = false;
  Extent at;
  std::optional<stitch2d::Step> way;
  int64_t w = 0, h = 0;  // the frame

  bool passed(const Extent& now) const {
    const bool left = now.x0 <= at.x0 - w, right = now.x1 >= at.x1 + w;
    const bool up = now.y0 <= at.y0 - h, down = now.y1 >= at.y1 + h;
    if (!way) return left || right || up || down;
    return (way->dx < 0 && left) || (way->dx > 0 && right) || (way->dy < 0 && up) || (way->dy > 0 && down);
  }
};

// The wait between two grabs, cut short when the run is told to end: Done is the moment
// the user waits for the picture.
void wait_unless_ended(ScrollSession& s, uint32_t ms) {
  const uint64_t until = now_ms(*s.io) + ms;
  for (uint64_t now = now_ms(*s.io); now < until; now = now_ms(*s.io)) {
    if (s.control && s.control->load() != kControlRun) return;
    sleep_ms(*s.io, uint32_t(std::min<uint64_t>(until - now, kStopPollMs)));
  }
}

}  // namespace

ScrollEnd manual_scroll(ScrollSession& s) {
  uint64_t prev = 0;
  uint64_t polled = now_ms(*s.io);  // when the last grab was made
  Mosaic& m = *s.stitcher;
  Loss loss;
  for (;;) {
    if (auto e = check_stop(s)) {
      if (e->kind == ScrollEnd::Kind::Cancelled) return *e;
      // What the stitcher holds back belongs to the picture, and may carry it past the loss.
      m.flush();
      if (loss.on && loss.passed(extent_of(m))) loss.on = false;
      if (loss.on && e->kind == ScrollEnd::Kind::Done && e->text.empty()) e->text = kNoteManualLost;
      return *e;
    }
    // Every 90 ms from one grab to the next: a slow stitch eats into the wait, so that a
    // loaded machine still samples the page as often as it can.
    const uint64_t now = now_ms(*s.io);
    const uint64_t since = now >= polled ? now - polled : 0;
    // Ended during the wait: the grab below still sees the page as it was left.
    if (since < kManualPollMs) wait_unless_ended(s, uint32_t(kManualPollMs - since));
    polled = now_ms(*s.io);
    platform::GrabResult g = s.io->grab_rect(s.rect);
    if (!g.ok()) return ScrollEnd::failed(std::string(g.error_text()));
    const uint64_t h = frame_hash(g.picture);
    if (h == prev) {
      m.at_rest();  // the hand paused: its next move starts from here
      continue;     // idle page: no stitching, no report
    }
    const std::optional<stitch2d::Step> way = m.heading();
    const Outcome o = m.push_buffered(std::move(g.picture));
    if (o.kind == Outcome::Kind::Lost) {
      if (!loss.on) loss = Loss{true, extent_of(m), way, s.rect.w, s.rect.h};
    } else if (loss.on && loss.passed(extent_of(m))) {
      loss.on = false;
    }
    s.msg = o.kind == Outcome::Kind::Lost ? kMsgManualLost : kMsgManual;
    emit_scroll_progress(s, false);
    prev = h;
  }
}

void flush_manual(Mosaic& m) { m.flush(); }

void scroll_worker(Platform& io, const MosaicFactory& make_mosaic, WorkerInput in) {
  AppLink& app = *in.app;
  const bool bar = app.open_bar(in.rect);
  (void)io.key_pressed(Key::Escape);  // presses from before the run must not stop it
  (void)io.key_pressed(Key::Enter);
  const bool automatic = in.cfg.auto_scroll;
  ScrollSession s =
      make_session(io, &app, in.cfg, make_mosaic(stitch_settings(automatic)), in.control, in.rect, nullptr);
  sleep_ms(io, kWorkerStartPauseMs);

  platform::GrabResult first = io.grab_rect(in.rect);
  Picture frame = first.ok() ? std::move(first.picture) : std::move(in.fallback);
  in.fallback = Picture{};
  s.stitcher->push(std::move(frame), 0);
  s.msg = automatic ? kMsgAutoStart : kMsgManual;
  emit_scroll_progress(s, true);

  ScrollEnd end = automatic ? auto_scroll(s) : manual_scroll(s);
  if (bar) app.close_bar();

  if (end.kind == ScrollEnd::Kind::Failed) {
    if (s.stitcher->tile_count() >= 2) {
      end = ScrollEnd::done(end.text);  // keep what was captured; the error becomes the note
    } else {
      app.restore_windows();
      app.emit("capture-error", json_quote(end.text));
      return;
    }
  }
  if (end.kind == ScrollEnd::Kind::Cancelled) {
    app.restore_after_cancel();
    app.emit("capture-cancelled", "null");
    return;
  }
  if (!end.text.empty()) app.emit("capture-note", json_quote(end.text));
  if (!automatic) flush_manual(*s.stitcher);
  s.io->release_grab_memory();
  Composed joined = compose_what_fits(*s.stitcher, s.cfg.max_side);
  if (!joined.ok()) {
    app.restore_windows();
    app.emit("capture-error", json_quote(stitch2d::describe(joined.error)));
    return;
  }
  app.finish_capture(std::move(joined.picture), "scroll");
}

}  // namespace tb::scroll
