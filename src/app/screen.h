// The real screen for the command-line modes.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace tb::app {

// The X11 platform on $DISPLAY; null with the reason in *error when there is no display.
std::unique_ptr<platform::Platform> open_screen(std::string* error);

}  // namespace tb::app
