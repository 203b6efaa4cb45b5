#include "app/cli.h"
#include "app/screen.h"
#include "codec/codec.h"
#include "platform/args.h"

namespace tb::app {

// --grab X Y W H OUT: one rectangle of the screen into a picture file.
int mode_grab(const Args& args) {
  using platform::parse_int_arg;
  const platform::Rect r{parse_int_arg(args, 2), parse_int_arg(args, 3), parse_int_arg(args, 4),
                         parse_int_arg(args, 5)};
  // An empty rectangle fails before the screen is touched, display or not.
  if (r.empty()) {
    err_line(std::string(platform::grab_error_text(platform::GrabError::EmptyRect)));
    return kExitError;
  }
  std::string why;
  std::unique_ptr<platform::Platform> screen = open_screen(&why);
  if (!screen) {
    // No display is the X form of having no screen device context.
    err_line(std::string(platform::grab_error_text(platform::GrabError::NoScreen)));
    return kExitError;
  }
  platform::GrabResult g = screen->grab_rect(r);
  if (!g.ok()) {
    err_line(std::string(g.error_text()));
    return kExitError;
  }
  const std::string saved = codec::save_picture(args[6], g.picture);
  if (!saved.empty()) {
    err_line(saved);
    return kExitError;
  }
  return kExitOk;
}

}  // namespace tb::app
