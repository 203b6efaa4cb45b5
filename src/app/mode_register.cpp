#include "app/cli.h"
#include "codec/codec.h"
#include "json/json.h"
#include "stitch2d/register.h"

namespace tb::app {

namespace {

// The options of the command-line registration: any error is acceptable, so the
// answer is absent only when no shift survives; screen pictures, no compensation.
constexpr stitch2d::Opts kRegisterOpts{255.0f, 0.08f, false};

}  // namespace

int mode_register(const Args& args) {
  stitch2d::Picture pictures[2];
  for (int i = 0; i < 2; ++i) {
    codec::PictureResult r = codec::load_picture_file(args[2 + size_t(i)]);
    if (!r.ok()) {
      // The step, the file (unless the codec's text already names it) and the reason.
      const std::string& path = args[2 + size_t(i)];
      err_line("open: " + (r.error.find(path) == std::string::npos ? path + ": " : std::string()) + r.error);
      return kExitUnreadable;
    }
    pictures[i] = std::move(r.picture);
  }
  const stitch2d::Prepared first = stitch2d::prepare(pictures[0]);
  const stitch2d::Prepared second = stitch2d::prepare(pictures[1]);
  const auto r = stitch2d::register_frames(first, second, stitch2d::kDirAny, kRegisterOpts);
  if (!r) {
    out_line("None");
  } else {
    const stitch2d::Match& m = r->first;
    out_line("Some(Match { dx: " + std::to_string(m.dx) + ", dy: " + std::to_string(m.dy) +
             ", err: " + json::format_f32(m.err) + " })");
  }
  return kExitOk;
}

}  // namespace tb::app
