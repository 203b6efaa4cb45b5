#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/cli.h"

namespace tb::app {

namespace {

struct OptionRow {
  const char* name;
  Mode mode;
  size_t entries_required;  // program path and option included
};

constexpr OptionRow kOptions[] = {
    {"--grab", Mode::Grab, 7},   {"--wheel", Mode::Wheel, 2},       {"--scroll", Mode::Scroll, 7},
    {"--grids", Mode::Grids, 8}, {"--register", Mode::Register, 4}, {"--list-windows", Mode::ListWindows, 2},
};

void write_line(int fd, const std::string& s) {
  std::string line = s + "\n";
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) return;  // closed or missing stream: skipped, the mode carries on
    p += n;
    left -= size_t(n);
  }
}

}  // namespace

void out_line(const std::string& s) {
  std::fflush(stdout);
  write_line(STDOUT_FILENO, s);
}

void err_line(const std::string& s) {
  std::fflush(stderr);
  write_line(STDERR_FILENO, s);
}

std::string tunables_with_mmap_threshold(const char* current, size_t bytes) {
  std::string setting = "glibc.malloc.mmap_threshold=" + std::to_string(bytes);
  if (!current || !*current) return setting;
  std::string have = current;
  if (have.find("glibc.malloc.mmap_threshold=") != std::string::npos) return have;
  return have + ":" + setting;
}

bool wants_dpi_switch(const Args& args) {
  return args.size() >= 2 && args[1].size() >= 2 && args[1].compare(0, 2, "--") == 0;
}

Mode select_mode(const Args& args) {
  if (args.size() < 2) return Mode::App;
  for (const OptionRow& o : kOptions)
    if (args[1] == o.name) return args.size() >= o.entries_required ? o.mode : Mode::App;
  return Mode::App;
}

int process_main(const Args& args) {
  // A reader that goes away must not kill a test mode: writes to it are skipped.
  std::signal(SIGPIPE, SIG_IGN);
  // Frames and joined pictures are allocated and freed by the megabyte. With glibc's
  // sliding threshold, freed frames would stay in the heap and add to the peak of a
  // long capture; a fixed threshold gives every such buffer back when it is freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  if (select_mode(args) == Mode::App) {
    // The same for the web processes, which hold a page's canvases and pictures of each
    // capture: without it, freed ones stayed in their heaps by the tens of megabytes. They
    // take it from the environment; set before any thread runs.
    const std::string tunables = tunables_with_mmap_threshold(std::getenv("GLIBC_TUNABLES"), 1 << 20);
    setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
  }
  // X11 coordinates are always physical pixels, so the DPI switch that a leading
  // "--" asks for has nothing to change here.
  (void)wants_dpi_switch(args);
  switch (select_mode(args)) {
    case Mode::Grab: return mode_grab(args);
    case Mode::Wheel: return mode_wheel(args);
    case Mode::Scroll: return mode_scroll(args);
    case Mode::Grids: return mode_grids(args);
    case Mode::Register: return mode_register(args);
    case Mode::ListWindows: return mode_list_windows(args);
    case Mode::App: break;
  }
  return run_windowed(args);
}

}  // namespace tb::app
