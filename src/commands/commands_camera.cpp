// Camera commands: cam_begin, cam_frame, cam_finish, cam_cancel, stitch_files.
#include <utility>

#include "ipc/body.h"
#include "runtime/codec_bridge.h"
#include "commands/commands.h"
#include "runtime/results.h"
#include "json/json.h"

namespace tb::commands {

using runtime::CaptureReady;
using runtime::decode_picture;
using runtime::Decoded;
using runtime::keep_result;
using runtime::to_json;

using ipc::BodyBytes;
using ipc::Call;
using ipc::CameraService;
using ipc::picture_bytes_from_body;
using ipc::Reply;

// Any mode other than exactly "photos" gets the second set, so an unknown mode is not an error.
state::CamParams cam_params_for(const std::string& mode) {
  if (mode == "photos") return state::CamParams{0.0f, 40.0f, 0.08f, true};
  return state::CamParams{0.22f, 28.0f, 0.15f, true};
}

// Starts a session, replacing one that is still open. The mode is read first, so a bad call leaves
// the current session alone.
Reply cmd_cam_begin(const Call& c) {
  std::string mode;
  if (auto f = c.required("mode", mode)) return *f;
  state::CamSession fresh;
  fresh.params = cam_params_for(mode);
  std::optional<state::CamSession> old;  // released after the lock
  c.env.state.camera.with([&](std::optional<state::CamSession>& s) { old = std::exchange(s, std::move(fresh)); });
  return Reply::null();
}

// Takes the lock twice, once to borrow a buffer and once to hand over the frame, with the slow
// decoding in between.
Reply cmd_cam_frame(const Call& c) {
  BodyBytes body = picture_bytes_from_body(c);
  if (!body.error.empty()) return Reply::error(std::move(body.error));
  // Without a session this yields an empty picture and decoding goes on; the missing session is
  // reported further down.
  stitch2d::Picture buffer = c.env.state.camera.with(
      [&](std::optional<state::CamSession>& s) { return s ? c.env.camera.spare_frame(*s) : stitch2d::Picture{}; });
  // Decoded outside the lock, so a bad frame never holds it.
  Decoded d = decode_picture(std::string_view(reinterpret_cast<const char*>(body.bytes.data()), body.bytes.size()),
                             std::move(buffer));
  if (!d.picture) return Reply::error(std::move(d.error));
  stitch2d::Picture frame = std::move(*d.picture);
  d.picture.reset();
  return c.env.state.camera.with([&](std::optional<state::CamSession>& s) {
    // Checked again because cam_finish or cam_cancel may have ended the session during decoding.
    // If cam_begin replaced it meanwhile, the frame goes to the new session.
    if (!s) return Reply::error("no camera session");
    return c.env.camera.push_frame(c.env, *s, std::move(frame));
  });
}

Reply cmd_cam_finish(const Call& c) {
  // Moving the session out under the lock lets the finishing work run without it. A second
  // cam_finish then finds nothing, and a failed one cannot be retried, as the session is gone.
  std::optional<state::CamSession> session =
      c.env.state.camera.with([](std::optional<state::CamSession>& s) { return std::exchange(s, std::nullopt); });
  if (!session) return Reply::error("no camera session");
  CameraService::Finished done = c.env.camera.finish(c.env, std::move(*session));
  if (!done.picture) return Reply::error(std::move(done.error));
  // The result has to be kept first, since its id is what the event below carries.
  CaptureReady ready = keep_result(c.env, std::move(*done.picture), "camera");
  c.env.shell.emit_all("stitch-done", std::to_string(ready.id));
  return Reply::json(to_json(ready));
}

// Succeeds without a session too. The old one is moved out so that its frames are freed after the
// lock is released.
Reply cmd_cam_cancel(const Call& c) {
  std::optional<state::CamSession> old;
  c.env.state.camera.with([&](std::optional<state::CamSession>& s) { old = std::exchange(s, std::nullopt); });
  return Reply::null();
}

// Works from files alone and leaves the live camera session untouched.
Reply cmd_stitch_files(const Call& c) {
  std::vector<std::string> paths;
  std::string mode;
  if (auto f = c.required("paths", paths)) return *f;
  if (auto f = c.required("mode", mode)) return *f;
  return c.env.camera.stitch_files(c.env, paths, mode);
}

}  // namespace tb::commands
