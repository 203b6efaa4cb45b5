#include "app/cli.h"

namespace tb::app {

int mode_register(const Args&) {
  err_line("--register is not available in this build yet");
  return kExitError;
}

}  // namespace tb::app
