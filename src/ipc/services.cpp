#include "ipc/services.h"

#include "ipc/env.h"

namespace tb::ipc {

namespace {

// These texts must stay non-empty: the start_* methods return them directly, and there an empty
// string means that the work has started.
const char kNoCapture[] = "screen capture is not available in this build yet";
const char kNoLibrary[] = "the picture library is not available in this build yet";
const char kNoExport[] = "picture export is not available in this build yet";
const char kNoCamera[] = "camera stitching is not available in this build yet";

// Starts no thread, so sessions, pictures and signals passed by value are simply dropped on
// return. await_session keeps the base version, which returns at once because no session will ever
// be stored.
class NoCapture final : public CaptureService {
 public:
  std::string start_capture(Env&, const std::string&, std::optional<uint32_t>,
                            std::optional<state::ScrollCfg>) override {
    return kNoCapture;
  }
  std::string start_scroll(Env&, state::CaptureSession, state::Rect, state::ScrollSignal) override {
    return kNoCapture;
  }
  std::string start_grids(Env&, stitch2d::PictureRef, state::Rect, std::vector<state::Rect>, state::ScrollCfg,
                          state::ScrollSignal) override {
    return kNoCapture;
  }
  std::optional<std::pair<int32_t, int32_t>> cursor() override { return std::nullopt; }
};

class NoLibrary final : public LibraryService {
 public:
  Added add_item(Env&, const std::filesystem::path&, stitch2d::PictureRef, const std::string&) override {
    // The failure travels in Added::error with an empty id, since this method does not answer with
    // a Reply.
    return {"", kNoLibrary};
  }
  Reply lib_list(Env&) override { return Reply::error(kNoLibrary); }
  Reply lib_open(Env&, const std::string&, std::optional<bool>) override { return Reply::error(kNoLibrary); }
  Reply lib_update(Env&, const std::string&, std::optional<std::string>,
                   std::optional<std::vector<std::string>>) override {
    return Reply::error(kNoLibrary);
  }
  Reply lib_bin(Env&, const std::vector<std::string>&, const std::string&) override { return Reply::error(kNoLibrary); }
  Reply lib_export(Env&, const std::vector<std::string>&, const std::string&) override {
    return Reply::error(kNoLibrary);
  }
  Reply lib_inbox(Env&) override { return Reply::error(kNoLibrary); }
  Reply lib_auto_import(Env&, std::optional<bool>) override { return Reply::error(kNoLibrary); }
  Reply lib_save_edited(Env&, const std::string&, const Call&) override { return Reply::error(kNoLibrary); }
  Reply lib_save_project(Env&, const std::string&, const Call&) override { return Reply::error(kNoLibrary); }
};

class NoExport final : public ExportService {
 public:
  Reply export_image(Env&, const std::string&, const Call&) override { return Reply::error(kNoExport); }
};

// spare_frame is left to the base class, which answers an empty picture; frames pushed here are
// destroyed rather than kept for reuse.
class NoCamera final : public CameraService {
 public:
  Reply push_frame(Env&, state::CamSession&, stitch2d::Picture) override { return Reply::error(kNoCamera); }
  // No picture and a filled error: the caller learns of the failure from the struct, and the
  // session it handed over ends here.
  Finished finish(Env&, state::CamSession) override { return {std::nullopt, kNoCamera}; }
  Reply stitch_files(Env&, const std::vector<std::string>&, const std::string&) override {
    return Reply::error(kNoCamera);
  }
};

}  // namespace

// A function-local static is built on first use, thread-safely, and lives until the program exits,
// so the reference stays valid for any Env. The object has no state, so sharing it between callers
// needs no lock.
CaptureService& unavailable_capture() {
  static NoCapture s;
  return s;
}
LibraryService& unavailable_library() {
  static NoLibrary s;
  return s;
}
ExportService& unavailable_export() {
  static NoExport s;
  return s;
}
CameraService& unavailable_camera() {
  static NoCamera s;
  return s;
}

// The services and the shell are abstract classes, so Env can only refer to them: they must
// outlive it. The Services struct itself is only read here and may be a temporary.
Env make_env(state::AppState& state, Shell& shell, const Services& s) {
  return Env{state,
             shell,
             s.capture ? *s.capture : unavailable_capture(),
             s.library ? *s.library : unavailable_library(),
             s.exporter ? *s.exporter : unavailable_export(),
             s.camera ? *s.camera : unavailable_camera()};
}

}  // namespace tb::ipc
