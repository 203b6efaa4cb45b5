#include "app/cli.h"

namespace tb::app {

int mode_scroll(const Args&) {
  err_line("--scroll is not available in this build yet");
  return kExitError;
}

}  // namespace tb::app
