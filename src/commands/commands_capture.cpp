// Capture commands: begin_capture, overlay_info, overlay_done, overlay_grids_done,
// scroll_control, exclude_from_capture.
#include <utility>

#include "commands/commands.h"
#include "runtime/results.h"
#include "commands/selection.h"
#include "json/json.h"

namespace tb::commands {

using runtime::finish_capture;

using ipc::Call;
using ipc::Env;
using ipc::Reply;

namespace {

json::Value rect_value(const state::Rect& r) {  // generic object: keys in byte order
  return json::Value::object({{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}});
}

// Empties the shared slot under the lock, so when two commands race to end a capture just one gets
// the session and the other finds none.
std::optional<state::CaptureSession> take_session(Env& env) {
  return env.state.capture.with([](std::optional<state::CaptureSession>& s) { return std::exchange(s, std::nullopt); });
}

// Shared ending for a capture that yields no picture. It replies null rather than an error, since
// cancelling is a normal outcome; callers have already taken the session.
Reply cancel_capture(Env& env) {
  env.shell.restore_after_cancel();
  env.shell.emit_all("capture-cancelled", "null");
  return Reply::null();
}

// A worker that could not start leaves the user with hidden windows: bring them back and say why.
void report_start_failure(Env& env, const std::string& error) {
  env.shell.restore_windows();
  std::string payload;
  // The payload is JSON, so the message is written as a quoted and escaped string.
  json::write_string(payload, error);
  env.shell.emit_all("capture-error", payload);
}

}  // namespace

// All arguments are read before anything starts, so a malformed call has no effect. start_capture
// reports failure through a non-empty string.
Reply cmd_begin_capture(const Call& c) {
  std::string kind;
  std::optional<uint32_t> delay_ms;
  std::optional<state::ScrollCfg> scroll;
  if (auto f = c.required("kind", kind)) return *f;
  if (auto f = c.optional("delayMs", delay_ms)) return *f;
  if (auto f = c.optional("scroll", scroll)) return *f;
  std::string error = c.env.capture.start_capture(c.env, kind, delay_ms, std::move(scroll));
  if (!error.empty()) return Reply::error(std::move(error));
  return Reply::null();
}

Reply cmd_overlay_info(const Call& c) {
  // Runs before the lock is taken, and the session is looked up only once it returns.
  c.env.capture.await_session(c.window());
  // Builds the JSON under the lock from copies, so the reply does not refer to the session after
  // another command takes it.
  std::optional<json::Value> info = c.env.state.capture.with([](std::optional<state::CaptureSession>& s) {
    std::optional<json::Value> out;
    if (!s) return out;
    json::Value::Array windows;
    for (const state::WindowEntry& w : s->windows) {
      json::Value::Array parts;
      for (const state::Rect& p : w.parts) parts.push_back(rect_value(p));
      windows.push_back(json::Value::object({{"parts", std::move(parts)}, {"r", rect_value(w.r)}, {"title", w.title}}));
    }
    const state::Rect& o = s->origin;
    out = json::Value::record({{"origin", json::Value::record({{"x", o.x}, {"y", o.y}, {"w", o.w}, {"h", o.h}})},
                               {"kind", s->kind},
                               {"windows", std::move(windows)}});
    return out;
  });
  if (!info) return Reply::error("no capture in progress");
  const std::optional<std::pair<int32_t, int32_t>> cursor = c.env.capture.cursor();  // outside the lock
  // An unknown cursor position is sent as 0, 0, so the field is present in every successful reply.
  const std::pair<int32_t, int32_t> at = cursor.value_or(std::make_pair(0, 0));
  info->members().emplace_back("cursor", json::Value::Array{at.first, at.second});
  return Reply::json(json::write(*info));
}

// Ends the selection step: no rectangle means cancel, a "scroll" session goes on to the scrolling
// worker, and any other kind is cropped from the frozen screen at once.
Reply cmd_overlay_done(const Call& c) {
  std::optional<state::Rect> rect;
  // A malformed argument returns here, before the window is closed or the session taken.
  if (auto f = c.optional("rect", rect)) return *f;
  Env& env = c.env;
  // Closed before the checks, so the overlay also goes away when the capture is cancelled.
  env.shell.close_window(c.window());
  std::optional<state::CaptureSession> session = take_session(env);
  if (!rect || !session || !session->frozen) return cancel_capture(env);
  // A reference into the session: it must not be used once the session is moved or reset below.
  const stitch2d::Picture& frozen = *session->frozen;
  const std::optional<Crop> crop = selection_crop(*rect, session->origin, frozen.w, frozen.h);
  if (!crop) return cancel_capture(env);
  if (session->kind == "scroll") {
    // The worker scrolls and grabs what lies on the screen: the selection cut to it.
    const state::Rect on_screen = page_on_screen(*crop, session->origin);
    // Set before the worker starts. This clears a stop left over from an earlier run, and setting
    // it afterwards could wipe out a stop the user has just sent.
    env.state.scroll_signal->store(state::kScrollRunning);
    std::string error = env.capture.start_scroll(env, std::move(*session), on_screen, env.state.scroll_signal);
    // The command still replies null; a failed start reaches the windows as a "capture-error"
    // event.
    if (!error.empty()) report_start_failure(env, error);
    return Reply::null();
  }
  stitch2d::Picture picture = frozen.crop(crop->x, crop->y, crop->w, crop->h);
  // Copied because the session that holds it is reset before finish_capture needs it.
  const std::string kind = session->kind;
  session.reset();  // the frozen screen goes before the result is kept
  finish_capture(env, std::move(picture), kind);
  return Reply::null();
}

// Like cmd_overlay_done, but takes a page and the grids marked on it. The page is cropped from the
// frozen screen, and the worker gets it along with the grid boxes.
Reply cmd_overlay_grids_done(const Call& c) {
  std::optional<state::Rect> page;
  std::vector<state::Rect> grids;
  if (auto f = c.optional("page", page)) return *f;
  if (auto f = c.required("grids", grids)) return *f;
  Env& env = c.env;
  env.shell.close_window(c.window());
  std::optional<state::CaptureSession> session = take_session(env);
  if (!page || !session || !session->frozen) return cancel_capture(env);
  const stitch2d::Picture& frozen = *session->frozen;
  const std::optional<Crop> crop = selection_crop(*page, session->origin, frozen.w, frozen.h);
  if (!crop) return cancel_capture(env);
  // Shared because it either goes to the worker, which gets its own hold on it, or is used here
  // when no box remains.
  auto page_picture = std::make_shared<const stitch2d::Picture>(frozen.crop(crop->x, crop->y, crop->w, crop->h));
  const state::Rect page_rect = page_on_screen(*crop, session->origin);
  // Taken out before the reset, with defaults for a session that began without scroll settings.
  const state::ScrollCfg cfg = session->scroll.value_or(default_grids_cfg());
  session.reset();
  std::vector<state::Rect> boxes = clip_grid_boxes(grids, page_rect);
  // With no grid left after clipping to the page there is nothing to scroll, so the page alone
  // becomes the result.
  if (boxes.empty()) {
    finish_capture(env, *page_picture, "grids");
    return Reply::null();
  }
  // As in cmd_overlay_done, the signal has to be running before the worker can look at it.
  env.state.scroll_signal->store(state::kScrollRunning);
  std::string error =
      env.capture.start_grids(env, std::move(page_picture), page_rect, std::move(boxes), cfg, env.state.scroll_signal);
  if (!error.empty()) report_start_failure(env, error);
  return Reply::null();
}

// Leaves a request in the shared signal and returns without waiting for the worker.
Reply cmd_scroll_control(const Call& c) {
  std::string action;
  if (auto f = c.required("action", action)) return *f;
  // Only the exact word "cancel" cancels; any other action, even a misspelt one, finishes. Sent
  // with no worker running it does no harm, as the next start sets the signal back to running.
  c.env.state.scroll_signal->exchange(action == "cancel" ? state::kScrollCancel : state::kScrollFinish);
  return Reply::null();
}

// Applies to the window that sent the call, so there is no argument to name another.
Reply cmd_exclude_from_capture(const Call& c) {
  c.env.shell.exclude_from_capture(c.window());
  return Reply::null();
}

}  // namespace tb::commands
