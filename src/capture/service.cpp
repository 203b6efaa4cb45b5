#include "capture/service.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "capture/bar.h"
#include "runtime/results.h"
#include "json/json.h"
#include "scroll/worker.h"

namespace tb::capture {

namespace {

state::Rect to_state(const Rect& r) { return {r.x, r.y, r.w, r.h}; }
Rect to_platform(const state::Rect& r) { return {r.x, r.y, r.w, r.h}; }

// The windowed side of a scroll run.
class Link final : public scroll::AppLink {
 public:
  Link(ipc::Env& env, platform::Platform& screen) : env_(env), bar_(env.shell, screen) {}
  void emit(const std::string& name, const std::string& payload) override { env_.shell.emit_all(name, payload); }
  bool open_bar(const Rect& rect) override { return bar_.open(rect); }
  void close_bar() override { bar_.close(); }
  void finish_capture(stitch2d::Picture picture, const std::string& source) override {
    runtime::finish_capture(env_, std::move(picture), source);
  }
  void restore_windows() override { env_.shell.restore_windows(); }
  void restore_after_cancel() override { env_.shell.restore_after_cancel(); }

 private:
  ipc::Env& env_;
  BarWindow bar_;
};

void tell_refused(ipc::Env& env) {
  const std::string bar = open_bar_label();
  if (bar.empty()) {
    env.shell.notify(kCaptureBusy);
    return;
  }
  std::string payload;
  json::write_string(payload, kCaptureBusy);
  env.shell.emit_to(bar, kCaptureRefused, payload);
}

}  // namespace

void fail_capture(ipc::Env& env, const std::string& message) {
  env.shell.restore_windows();
  std::string payload;
  json::write_string(payload, message);
  env.shell.emit_all("capture-error", payload);
}

ScreenCapture::ScreenCapture(platform::Platform& screen, scroll::MosaicFactory make_mosaic)
    : screen_(screen), make_mosaic_(std::move(make_mosaic)) {
  holder_->screen = &screen_;
}

ScreenCapture::~ScreenCapture() {
  {
    std::lock_guard lock(holder_->mu);
    holder_->screen = nullptr;
  }
  std::unique_lock lock(mu_);
  closing_ = true;
  watch_cv_.notify_all();
  asked_cv_.notify_all();
  idle_.wait(lock, [&] { return running_ == 0 && watching_ == 0; });
}

void ScreenCapture::set_overlay_watch(OverlayWatch watch) {
  std::lock_guard lock(mu_);
  watch_ = watch;
}

void ScreenCapture::set_grids_worker(GridsWorker worker) {
  std::lock_guard lock(mu_);
  grids_ = std::move(worker);
}

bool ScreenCapture::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

std::string ScreenCapture::spawn(std::function<void()> body) {
  {
    std::lock_guard lock(mu_);
    ++running_;
  }
  auto end = [this] {
    std::lock_guard lock(mu_);
    --running_;
    idle_.notify_all();
  };
  try {
    std::thread([body = std::move(body), end] {
      body();
      end();
    }).detach();
  } catch (const std::system_error& e) {
    end();
    return std::string("the capture could not start: ") + e.what();
  }
  return {};
}

// Called with mu_ held. A session whose overlay window is gone (closed from outside, or
// never opened) can no longer end: it is dropped rather than block every later capture.
bool ScreenCapture::session_waits(ipc::Env& env) {
  const bool waiting = env.state.capture.with([](std::optional<state::CaptureSession>& s) { return s.has_value(); });
  if (!waiting) return false;
  if (!overlay_.empty() && env.shell.has_window(overlay_)) return true;
  env.state.capture.with([](std::optional<state::CaptureSession>& s) { s.reset(); });
  return false;
}

std::string ScreenCapture::start_capture(ipc::Env& env, const std::string& kind, std::optional<uint32_t> delay_ms,
                                         std::optional<state::ScrollCfg> scroll) {
  bool busy = false;
  {
    std::lock_guard lock(mu_);
    busy = running_ > 0 || session_waits(env);
    if (!busy) ++running_;  // taken now, so a second call right behind this one sees it
  }
  if (busy) {
    tell_refused(env);
    return kCaptureBusy;
  }
  std::string error = spawn([this, &env, kind, delay_ms, scroll = std::move(scroll)]() mutable {
    capture_worker(env, kind, delay_ms, std::move(scroll));
  });
  std::lock_guard lock(mu_);
  --running_;
  idle_.notify_all();
  return error;
}

void ScreenCapture::capture_worker(ipc::Env& env, const std::string& kind, std::optional<uint32_t> delay_ms,
                                   std::optional<state::ScrollCfg> scroll) {
  env.shell.hide_for_capture();
  const std::chrono::milliseconds wait(capture_wait_ms(delay_ms));

  if (kind == "all" || kind == "full") {
    screen_.sleep(wait);
    const Rect screen = screen_.virtual_screen();
    const Rect target = kind == "all" ? screen : full_target(screen_.pointer(), screen_.list_monitors(), screen);
    platform::GrabResult g = screen_.grab_rect(target);
    if (!g.ok()) return fail_capture(env, std::string(g.error_text()));
    runtime::finish_capture(env, std::move(g.picture), kind);
    return;
  }

  // The overlay's window and page take longer to make than the grab: they are made during
  // the wait, hidden, and the page waits for the session in overlay_info.
  const std::chrono::milliseconds lead = std::min(wait, kOverlayLead);
  screen_.sleep(wait - lead);
  const std::chrono::nanoseconds opening = screen_.now();
  const Rect screen = screen_.virtual_screen();
  ipc::Shell::ViewWindow overlay = env.shell.open_view_window("overlay", kOverlayTitle);
  if (!overlay.error.empty()) return fail_capture(env, overlay.error);
  // Placed at once: its page is laid out and drawn at the screen's size before it shows.
  env.shell.set_window_rect(overlay.label, to_state(screen));
  {
    std::lock_guard lock(mu_);
    overlay_ = overlay.label;
    preparing_ = overlay.label;
  }
  const std::chrono::nanoseconds spent = screen_.now() - opening;
  if (spent < lead) screen_.sleep(std::chrono::ceil<std::chrono::milliseconds>(lead - spent));

  state::CaptureSession session;
  const platform::GrabError grabbed = grab_and_cover(env, overlay.label, screen, session.frozen);
  if (grabbed != platform::GrabError::Ok) {
    // Closed before its page hears that nothing will come, so the page cannot cancel as well.
    env.shell.close_window(overlay.label);
    end_preparing();
    return fail_capture(env, std::string(platform::grab_error_text(grabbed)));
  }
  for (platform::WindowEntry& w : screen_.list_windows()) {
    state::WindowEntry e;
    e.title = std::move(w.title);
    e.r = to_state(w.r);
    for (const Rect& p : w.parts) e.parts.push_back(to_state(p));
    session.windows.push_back(std::move(e));
  }
  session.kind = kind;
  session.scroll = std::move(scroll);
  session.origin = to_state(screen);
  std::weak_ptr<const stitch2d::Picture> frozen = session.frozen;
  env.state.capture.with([&](std::optional<state::CaptureSession>& s) { s = std::move(session); });
  end_preparing();
  watch_overlay(env, overlay.label, std::move(frozen));
}

// The frozen screen goes on the screen at once as the page draws it before anything is
// chosen; the page takes over once it has the picture and its frame is drawn. Kept in the
// display server where it can be, its tinted copy is shown from there; else it is grabbed
// here and handed to the shell.
platform::GrabError ScreenCapture::grab_and_cover(ipc::Env& env, const std::string& overlay, Rect area,
                                                  stitch2d::PictureRef& frozen) {
  const auto grabbed = std::chrono::steady_clock::now();
  const platform::HeldGrab held = screen_.hold_rect(area, {kOverlayDim.r, kOverlayDim.g, kOverlayDim.b, kOverlayDim.a});
  if (!held.held()) {
    platform::GrabResult g = screen_.grab_rect(area);
    if (!g.ok()) return g.error;
    frozen = std::make_shared<const stitch2d::Picture>(std::move(g.picture));
    wait_for_page(overlay, grabbed);
    env.shell.cover_window(overlay, frozen, kOverlayDim);
    return platform::GrabError::Ok;
  }
  std::shared_ptr<void> keep(nullptr, [holder = holder_, held](void*) {
    std::lock_guard lock(holder->mu);
    if (holder->screen) holder->screen->drop_held(held);
  });
  // Read before the window shows: the session is ready by the time the user can act on it.
  platform::GrabResult g = screen_.read_held(held);
  if (!g.ok()) return g.error;
  frozen = std::make_shared<const stitch2d::Picture>(std::move(g.picture));
  wait_for_page(overlay, grabbed);
  // The tinted copy is shown as it is; else the shell lays the dim over the grab.
  const ipc::ServerPicture picture{held.shown ? held.shown : held.id, uint32_t(area.w), uint32_t(area.h)};
  if (!env.shell.cover_window_held(overlay, picture, held.shown ? ipc::Tint{} : kOverlayDim,
                                   [keep]() mutable { keep.reset(); })) {
    env.shell.cover_window(overlay, frozen, kOverlayDim);
    return platform::GrabError::Ok;
  }
  // The shell's loop may be busy drawing the page for a while (about 200 ms at 3840 x 2160):
  // the waiting window shows the tinted copy from the display server at once, and the shell's
  // cover takes over when the loop gets to it.
  if (const std::optional<uint64_t> window = env.shell.staged_window(overlay))
    screen_.show_held(held, *window, {area.x, area.y});
  return platform::GrabError::Ok;
}

void ScreenCapture::watch_overlay(ipc::Env& env, std::string label, std::weak_ptr<const stitch2d::Picture> frozen) {
  OverlayWatch watch;
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    watch = watch_;
    ++watching_;
  }
  auto end = [this] {
    std::lock_guard lock(mu_);
    --watching_;
    idle_.notify_all();
  };
  // The session the watcher was started for, taken out of the slot when it still waits there
  // (the frozen screen tells it from a later capture's).
  auto take_if_waiting = [&env](const std::weak_ptr<const stitch2d::Picture>& mine, bool take) {
    return env.state.capture.with([&](std::optional<state::CaptureSession>& s) {
      const stitch2d::PictureRef p = mine.lock();
      if (!p || !s || s->frozen != p) return false;
      if (take) s.reset();
      return true;
    });
  };
  try {
    std::thread([this, &env, label = std::move(label), frozen = std::move(frozen), watch, end, take_if_waiting] {
      const auto covered = std::chrono::steady_clock::now();
      auto answered = covered;
      bool gone_before = false;
      for (;;) {
        {
          std::unique_lock lock(mu_);
          if (watch_cv_.wait_for(lock, watch.period, [&] { return closing_; })) break;
        }
        if (!take_if_waiting(frozen, false)) break;  // ended by its page, or replaced
        bool gone = false;
        if (env.shell.page_answers(label, watch.period)) {
          answered = std::chrono::steady_clock::now();
          // A page that answers but never shows its window (it failed to start) leaves the
          // cover holding the screen and the keyboard as surely as a hung one.
          if (answered - covered < watch.cover_bound || !env.shell.is_covered(label)) continue;
        } else {
          // A window gone for one check may be the page's own overlay_done, which closes it
          // just before it takes the session: only one gone at two checks is closed from outside.
          gone = !env.shell.has_window(label);
          if (gone && !std::exchange(gone_before, true)) continue;
          if (!gone && std::chrono::steady_clock::now() - answered < watch.bound) continue;
        }
        if (!take_if_waiting(frozen, true)) break;
        if (gone) {
          // Closed from outside: nothing on screen belongs to the capture any more.
          env.shell.restore_after_cancel();
          env.shell.emit_all("capture-cancelled", "null");
        } else {
          env.shell.close_window(label);  // the keyboard grab goes with the window
          fail_capture(env, kOverlayUnanswered);
        }
        break;
      }
      end();
    }).detach();
  } catch (const std::system_error&) {
    end();  // unwatched, the session still ends by its page or the next capture's check
  }
}

void ScreenCapture::end_preparing() {
  std::lock_guard lock(mu_);
  preparing_.clear();
  prepared_.notify_all();
}

void ScreenCapture::wait_for_page(const std::string& overlay, std::chrono::steady_clock::time_point grabbed) {
  std::unique_lock lock(mu_);
  asked_cv_.wait_until(lock, grabbed + watch_.page_wait, [&] { return asked_ == overlay || closing_; });
}

void ScreenCapture::await_session(const std::string& window) {
  std::unique_lock lock(mu_);
  if (window.empty()) return;
  asked_ = window;
  asked_cv_.notify_all();
  prepared_.wait_for(lock, kSessionWait, [&] { return preparing_ != window; });
}

std::string ScreenCapture::start_scroll(ipc::Env& env, state::CaptureSession session, state::Rect rect,
                                        state::ScrollSignal signal) {
  scroll::WorkerInput in;
  in.cfg = session.scroll.value_or(state::ScrollCfg{});
  if (session.frozen) {
    const int64_t x = int64_t(rect.x) - session.origin.x, y = int64_t(rect.y) - session.origin.y;
    if (x >= 0 && y >= 0 && rect.w > 0 && rect.h > 0)
      in.fallback = session.frozen->crop(uint32_t(x), uint32_t(y), uint32_t(rect.w), uint32_t(rect.h));
  }
  session = state::CaptureSession{};  // the frozen screen is not kept for the run
  in.control = std::move(signal);
  in.rect = to_platform(rect);
  return spawn([this, &env, in = std::move(in)]() mutable {
    Link link(env, screen_);
    in.app = &link;
    scroll::scroll_worker(screen_, make_mosaic_, std::move(in));
  });
}

std::string ScreenCapture::start_grids(ipc::Env& env, stitch2d::PictureRef page, state::Rect page_rect,
                                       std::vector<state::Rect> boxes, state::ScrollCfg cfg,
                                       state::ScrollSignal signal) {
  GridsWorker worker;
  {
    std::lock_guard lock(mu_);
    worker = grids_;
  }
  if (!worker) return kNoGrids;
  GridsJob job{std::move(page), page_rect, std::move(boxes), std::move(cfg), std::move(signal)};
  return spawn([this, &env, worker, job = std::move(job)]() mutable { worker(env, screen_, std::move(job)); });
}

std::optional<std::pair<int32_t, int32_t>> ScreenCapture::cursor() {
  const Point p = screen_.pointer();
  return std::make_pair(p.x, p.y);
}

}  // namespace tb::capture
