// What the command bodies need of the capture, library, export and camera subsystems.
// Each is an interface that its subsystem implements; until it does, the built-in
// fallbacks (services.cpp) answer that the feature is not available in this build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state/state.h"
#include "ipc/reply.h"
#include "ipc/request.h"
#include "stitch2d/picture.h"

namespace tb::ipc {

struct Env;
class Call;

// Screen capture. Each start_* runs its work on a detached thread of its own and answers
// at once: an empty text when the thread runs, else the message for the page.
class CaptureService {
 public:
  virtual ~CaptureService() = default;
  // begin_capture: hide the program's windows, wait, grab, then either finish at once
  // (kinds "all", "full") or store a CaptureSession and open the overlay.
  virtual std::string start_capture(Env& env, const std::string& kind, std::optional<uint32_t> delay_ms,
                                    std::optional<state::ScrollCfg> scroll) = 0;
  // overlay_done of a "scroll" session: the scroll worker over rect (screen pixels).
  virtual std::string start_scroll(Env& env, state::CaptureSession session, state::Rect rect,
                                   state::ScrollSignal signal) = 0;
  // overlay_grids_done with boxes left: the grids worker.
  virtual std::string start_grids(Env& env, stitch2d::PictureRef page, state::Rect page_rect,
                                  std::vector<state::Rect> boxes, state::ScrollCfg cfg, state::ScrollSignal signal) = 0;
  // The pointer position in screen pixels, or none when it cannot be read.
  virtual std::optional<std::pair<int32_t, int32_t>> cursor() = 0;
  // overlay_info from the given window: when that overlay was opened ahead of its session
  // (during the wait before the grab), returns once the session is stored or the capture
  // has given up, at most after a bound; otherwise at once.
  virtual void await_session(const std::string& window) { (void)window; }
};

// The picture library.
class LibraryService {
 public:
  virtual ~LibraryService() = default;
  struct Added {
    std::string id;     // the new item id
    std::string error;  // or why the item could not be made
  };
  // Writes the item record and starts the item's writer thread; does not wait for it.
  virtual Added add_item(Env& env, const std::filesystem::path& root, stitch2d::PictureRef picture,
                         const std::string& source) = 0;

  // The library commands, with their keyed arguments already read. Each runs as a task.
  virtual Reply lib_list(Env& env) = 0;
  virtual Reply lib_open(Env& env, const std::string& id, std::optional<bool> original) = 0;
  virtual Reply lib_update(Env& env, const std::string& id, std::optional<std::string> name,
                           std::optional<std::vector<std::string>> tags) = 0;
  virtual Reply lib_bin(Env& env, const std::vector<std::string>& ids, const std::string& action) = 0;
  virtual Reply lib_export(Env& env, const std::vector<std::string>& ids, const std::string& folder) = 0;
  virtual Reply lib_inbox(Env& env) = 0;
  virtual Reply lib_auto_import(Env& env, std::optional<bool> on) = 0;
  // meta is the text from request_meta; the picture comes from picture_bytes_from_body(call).
  virtual Reply lib_save_edited(Env& env, const std::string& meta, const Call& call) = 0;
  virtual Reply lib_save_project(Env& env, const std::string& meta, const Call& call) = 0;
};

// Picture export.
class ExportService {
 public:
  virtual ~ExportService() = default;
  // meta is the text from request_meta (a SaveReq); the picture comes from picture_bytes_from_body(call).
  virtual Reply export_image(Env& env, const std::string& meta, const Call& call) = 0;
};

// Camera and photo stitching.
class CameraService {
 public:
  virtual ~CameraService() = default;
  // Pushes a decoded frame into the session (called with the camera slot locked);
  // answers the stitching reply. The frame is handed over: a frame of the session's size
  // becomes a tile as it is, without a copy.
  virtual Reply push_frame(Env& env, state::CamSession& session, stitch2d::Picture frame) = 0;
  // The buffer of a frame the session let go, for the next frame to be decoded into
  // (fresh pages of a large frame cost milliseconds); empty when there is none.
  virtual stitch2d::Picture spare_frame(state::CamSession&) { return {}; }
  // Composes the session's tiles (the session was taken out of its slot).
  struct Finished {
    std::optional<stitch2d::Picture> picture;
    std::string error;  // e.g. "nothing was captured"
  };
  virtual Finished finish(Env& env, state::CamSession session) = 0;
  // stitch_files, run as a task.
  virtual Reply stitch_files(Env& env, const std::vector<std::string>& paths, const std::string& mode) = 0;
};

// Non-owning; a null member means "use the built-in fallback".
struct Services {
  CaptureService* capture = nullptr;
  LibraryService* library = nullptr;
  ExportService* exporter = nullptr;
  CameraService* camera = nullptr;
};

// The fallbacks: every operation answers that its feature is not available in this build,
// except that the library's paths work (see library_paths.h).
CaptureService& unavailable_capture();
LibraryService& unavailable_library();
ExportService& unavailable_export();
CameraService& unavailable_camera();

}  // namespace tb::ipc
