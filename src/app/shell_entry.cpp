// The windowed application's entry, looked up by name when the executable loads this module.
#include "app/cli.h"

// The command line comes as C strings: the second start hands it over to a running instance.
extern "C" __attribute__((visibility("default"))) int tamberlyn_shell_main(int argc, const char* const* argv) {
  tb::app::Args args;
  for (int i = 0; i < argc && argv[i]; ++i) args.emplace_back(argv[i]);
  return tb::app::run(args);
}
