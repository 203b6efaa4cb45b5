#include "scroll/worker.h"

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

ScrollEnd manual_scroll(ScrollSession& s) {
  uint64_t prev = 0;
  for (;;) {
    if (auto e = check_stop(s)) return *e;
    sleep_ms(*s.io, kManualPollMs);
    platform::GrabResult g = s.io->grab_rect(s.rect);
    if (!g.ok()) return ScrollEnd::failed(std::string(g.error_text()));
    const uint64_t h = frame_hash(g.picture);
    if (h == prev) continue;  // idle page: no stitching, no report
    const Outcome o = s.stitcher->push_buffered(std::move(g.picture));
    s.msg = o.kind == Outcome::Kind::Lost ? kMsgManualLost : kMsgManual;
    emit_scroll_progress(s, false);
    prev = h;
  }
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
  if (!automatic) s.stitcher->flush();
  s.io->release_grab_memory();
  Composed joined = compose_what_fits(*s.stitcher);
  if (!joined.ok()) {
    app.restore_windows();
    app.emit("capture-error", json_quote(stitch2d::describe(joined.error)));
    return;
  }
  app.finish_capture(std::move(joined.picture), "scroll");
}

}  // namespace tb::scroll
