#include "scroll/worker.h"

#include <cmath>

#include "scroll/auto_scroll.h"

namespace tb::scroll {

StitchSettings stitch_settings(bool automatic) {
  StitchSettings st;
  st.small_move = automatic ? 0.0f : 0.3f;
  st.max_err = 12.0f;
  st.min_overlap = 0.08f;
  st.compensate = false;
  return st;
}

namespace {

// A move whose match is this poor was not placed with confidence: animations or a
// hand too fast let a wrong shift win.
bool doubtful(const Mosaic& m) { return m.last_err() > kTrustedErr; }

}  // namespace

ScrollEnd manual_scroll(ScrollSession& s) {
  uint64_t prev = 0;
  bool lost = false;  // the page has not been followed since the last loss
  for (;;) {
    if (auto e = check_stop(s)) {
      if (lost && e->kind == ScrollEnd::Kind::Done && e->text.empty()) e->text = kNoteManualLost;
      return *e;
    }
    sleep_ms(*s.io, kManualPollMs);
    platform::GrabResult g = s.io->grab_rect(s.rect);
    if (!g.ok()) return ScrollEnd::failed(std::string(g.error_text()));
    const uint64_t h = frame_hash(g.picture);
    if (h == prev) continue;  // idle page: no stitching, no report
    Mosaic& m = *s.stitcher;
    Outcome o = m.push_buffered(std::move(g.picture));
    if ((o.kind == Outcome::Kind::Kept || o.kind == Outcome::Kind::Small) && doubtful(m)) {
      if (o.kind == Outcome::Kind::Kept)
        m.pop_last();
      else
        m.drop_pending();
      o = Outcome::lost();
    }
    if (o.kind == Outcome::Kind::Lost)
      lost = true;
    else if (o.kind != Outcome::Kind::Still)
      lost = false;
    s.msg = o.kind == Outcome::Kind::Lost ? kMsgManualLost : kMsgManual;
    emit_scroll_progress(s, false);
    prev = h;
  }
}

void flush_manual(Mosaic& m) {
  const size_t before = m.tile_count();
  m.flush();
  // The held frame was pushed with any direction allowed: a poor match places nothing.
  if (m.tile_count() > before && std::isfinite(m.last_err()) && doubtful(m)) m.pop_last();
}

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
    app.restore_windows();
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
