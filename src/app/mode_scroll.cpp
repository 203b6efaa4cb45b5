#include <optional>
#include <string>

#include "app/cli.h"
#include "codec/codec.h"
#include "codec/files.h"
#include "platform/args.h"
#include "platform/x11/x11_platform.h"
#include "scroll/cli_run.h"

namespace tb::app {

namespace {

std::optional<std::string> arg(const Args& args, size_t i) {
  return i < args.size() ? std::optional<std::string>(args[i]) : std::nullopt;
}

// The size line on standard output, then the file.
std::string save_picture_logged(const std::string& path, const stitch2d::Picture& picture) {
  out_line(std::to_string(picture.w) + " x " + std::to_string(picture.h));
  return codec::save_picture(path, picture);
}

}  // namespace

// --scroll X Y W H OUT [MODE] [DIR] [SECONDS]
int mode_scroll(const Args& args) {
  using platform::parse_int_arg;
  const scroll::Rect rect{parse_int_arg(args, 2), parse_int_arg(args, 3), parse_int_arg(args, 4),
                          parse_int_arg(args, 5)};
  const std::string& out = args[6];
  const scroll::ScrollCfg cfg = scroll::scroll_cfg_from_args(arg(args, 7), arg(args, 8));
  const uint64_t seconds = scroll::parse_seconds(arg(args, 9));

  // A capture can take minutes: a name or folder that cannot be written is said first.
  std::string error = codec::check_save_path(out);
  if (!error.empty()) {
    err_line(error);
    return kExitError;
  }
  std::unique_ptr<platform::Platform> screen = platform::x11::open_x11_platform({}, &error);
  if (!screen) {
    // The first grab is what fails without a display, so its words are the mode's error,
    // as for --grab: an empty rectangle first, else no screen to grab from.
    err_line(std::string(
        platform::grab_error_text(rect.empty() ? platform::GrabError::EmptyRect : platform::GrabError::NoScreen)));
    return kExitError;
  }
  const scroll::CliRunResult r = scroll::cli_scroll_run(*screen, scroll::make_stitcher, rect, cfg, seconds, err_line);
  if (!r.ok) {
    err_line(r.error);
    return kExitError;
  }
  error = save_picture_logged(out, r.picture);
  if (!error.empty()) {
    err_line(error);
    return kExitError;
  }
  return kExitOk;
}

}  // namespace tb::app
