/*
 * Hands the whole command line, program path included, to process_main and returns its status.
 */
#include "app/cli.h"

int main(int argc, char** argv) { return tb::app::process_main(tb::app::Args(argv, argv + argc)); }
