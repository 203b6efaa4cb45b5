// The windowed application's entry, looked up by name when the executable loads this module.
#include "app/cli.h"

extern "C" __attribute__((visibility("default"))) int tamberlyn_shell_main() { return tb::app::run(); }
