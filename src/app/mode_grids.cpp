#include "app/cli.h"
#include "app/screen.h"
#include "codec/codec.h"
#include "codec/files.h"
#include "grids/cli.h"
#include "platform/args.h"
#include "scroll/mosaic.h"

namespace tb::app {

// --grids X Y W H OUT BOXES: the page and the scrolling areas inside it, as PNG files.
int mode_grids(const Args& args) {
  using platform::parse_int_arg;
  const platform::Rect page{parse_int_arg(args, 2), parse_int_arg(args, 3), parse_int_arg(args, 4),
                            parse_int_arg(args, 5)};
  const std::string& base = args[6];
  const std::vector<platform::Rect> boxes = platform::parse_rect_list(args[7]);

  // The run can take minutes: a name or folder that cannot be written is said first.
  std::string error = codec::check_save_path(base + "_page.png");
  if (!error.empty()) {
    err_line(error);
    return kExitError;
  }
  std::unique_ptr<platform::Platform> screen = open_screen(&error);
  if (!screen) {
    err_line(std::string(
        platform::grab_error_text(page.empty() ? platform::GrabError::EmptyRect : platform::GrabError::NoScreen)));
    return kExitError;
  }
  grids::CliGridsResult r =
      grids::cli_grids_run(*screen, scroll::make_stitcher, page, boxes, grids::cli_grids_cfg(), err_line);
  if (!r.ok) {
    err_line(r.error);
    return kExitError;
  }
  error = grids::write_grids_outputs(base, r.page, r.grids, codec::save_picture, out_line);
  if (!error.empty()) {
    err_line(error);
    return kExitError;
  }
  return kExitOk;
}

}  // namespace tb::app
