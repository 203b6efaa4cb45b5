#include "app/cli.h"

namespace tb::app {

int mode_wheel(const Args&) {
  err_line("--wheel is not available in this build yet");
  return kExitError;
}

}  // namespace tb::app
