// The windowed application's entry, looked up by name when the executable loads this module.
#include "app/cli.h"

// The command line comes as C strings; instance_fd is the single-instance guard's listening
// socket (-1 when the program runs without a guard).
extern "C" __attribute__((visibility("default"))) int tamberlyn_shell_main(int argc, const char* const* argv,
                                                                           int instance_fd) {
  tb::app::Args args;
  for (int i = 0; i < argc && argv[i]; ++i) args.emplace_back(argv[i]);
  return tb::app::run(args, instance_fd);
}
