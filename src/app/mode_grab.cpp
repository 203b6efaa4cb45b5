#include "app/cli.h"

namespace tb::app {

int mode_grab(const Args&) {
  err_line("--grab is not available in this build yet");
  return kExitError;
}

}  // namespace tb::app
