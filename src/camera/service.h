// The camera commands' stitching: live sessions (cam_frame, cam_finish) and stitch_files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ipc/env.h"
#include "ipc/services.h"
#include "state/state.h"
#include "stitch2d/stitcher.h"

namespace tb::camera {

// Longest side of the stitched area, and the most frame bytes a run holds. Beyond either,
// composing would need more memory than a desktop can be expected to give.
inline constexpr uint64_t kMaxSide = 29999;
inline constexpr uint64_t kMaxFrameBytes = uint64_t(4) << 30;

// What cam_frame answers for a frame refused at a limit; the session keeps what it joined.
// The views recognise a refusal at a limit by these texts and say what follows in words
// of their own (a view with a Done button, or a flow that finishes by itself).
inline constexpr const char kTooLarge[] =
    "The picture has reached its largest size (29,999 pixels on its longer side).";
inline constexpr const char kTooManyFrames[] = "The session holds as many frames as it can.";

// A session's stitcher, made with the settings of its mode when the first frame arrives.
struct CamStitcher : state::CamStitch {
  explicit CamStitcher(const state::CamParams& p)
      : stitcher(p.small_move, stitch2d::Opts{p.max_err, p.min_overlap, p.compensate}) {
    // Compressing each placed frame would cost a live frame 8 to 25 ms at 1920 x 1080.
    stitcher.pack_tiles = false;
    stitcher.keep_spare_frame = true;  // cam_frame decodes the next frame into it
  }
  stitch2d::Stitcher stitcher;
};

struct Box {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint64_t w() const { return uint64_t(x1 - x0); }
  uint64_t h() const { return uint64_t(y1 - y0); }
};
// The union of the tiles' rectangles; all zero without tiles.
Box union_box(const std::vector<stitch2d::Tile>& tiles);
// True when a picture of this box stays within kMaxSide and the composer's byte limit.
bool box_fits(const Box& b);

struct Report {
  std::string push;  // "first", "kept", "small", "still", "lost"
  int64_t x = 0, y = 0;
  int32_t dx = 0, dy = 0;
  uint64_t frames = 0, w = 0, h = 0;
};
std::string to_json(const Report& r);

class Service final : public ipc::CameraService {
 public:
  ipc::Reply push_frame(ipc::Env& env, state::CamSession& session, stitch2d::Picture frame) override;
  stitch2d::Picture spare_frame(state::CamSession& session) override;
  Finished finish(ipc::Env& env, state::CamSession session) override;
  ipc::Reply stitch_files(ipc::Env& env, const std::vector<std::string>& paths, const std::string& mode) override;
};

}  // namespace tb::camera
