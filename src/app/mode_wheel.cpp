#include <chrono>

#include "app/cli.h"
#include "app/screen.h"
#include "platform/args.h"

namespace tb::app {

namespace {
// Lets the window under the new pointer position notice it before the wheel turns.
constexpr std::chrono::milliseconds kPointerSettle{80};
}  // namespace

// --wheel X Y VERT HORIZ: pointer to (X, Y), then |VERT| vertical and |HORIZ| horizontal notches.
int mode_wheel(const Args& args) {
  using platform::parse_int_arg;
  std::string why;
  std::unique_ptr<platform::Platform> screen = open_screen(&why);
  if (!screen) {
    err_line(why);
    return kExitError;
  }
  screen->move_pointer({parse_int_arg(args, 2), parse_int_arg(args, 3)});
  screen->sleep(kPointerSettle);
  screen->send_wheel(parse_int_arg(args, 4), parse_int_arg(args, 5));
  return kExitOk;
}

}  // namespace tb::app
