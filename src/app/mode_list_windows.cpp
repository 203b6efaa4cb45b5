#include "app/cli.h"

namespace tb::app {

int mode_list_windows(const Args&) {
  err_line("--list-windows is not available in this build yet");
  return kExitError;
}

}  // namespace tb::app
