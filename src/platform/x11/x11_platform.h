// The real screen through X11: MIT-SHM grabs (XGetImage when shared memory is not
// available), windows from the window manager's client list (or the root's children
// without one), monitors from XRandR, wheel and pointer through XTest, Esc and Enter from
// the server's key map plus raw key events for presses between two reads.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace tb::platform::x11 {

struct X11Options {
  std::string display;  // empty: $DISPLAY
  bool use_shm = true;  // false forces XGetImage (benchmarks compare both)
};

// Opens a connection of its own; the platform may be used from any thread (calls are
// serialised on that connection). Null with a message in *error when the display cannot
// be opened.
std::unique_ptr<Platform> open_x11_platform(const X11Options& opts, std::string* error);

// True when the last grab of this platform went through shared memory (for tests and
// benchmarks); false for XGetImage or a platform that is not X11.
bool last_grab_used_shm(Platform& p);

}  // namespace tb::platform::x11
