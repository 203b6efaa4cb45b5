#include "app/screen.h"

#include "platform/x11/x11_platform.h"

namespace tb::app {

std::unique_ptr<platform::Platform> open_screen(std::string* error) {
  return platform::x11::open_x11_platform({}, error);
}

}  // namespace tb::app
