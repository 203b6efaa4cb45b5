#include "app/cli.h"

namespace tb::app {

int mode_grids(const Args&) {
  err_line("--grids is not available in this build yet");
  return kExitError;
}

}  // namespace tb::app
