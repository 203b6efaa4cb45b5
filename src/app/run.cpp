#include "app/cli.h"

namespace tb::app {

int run() {
  err_line("the windowed application is not built yet; only the command-line modes run");
  return kExitError;
}

}  // namespace tb::app
