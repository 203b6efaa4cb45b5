#include "app/cli.h"

#include <gtest/gtest.h>

using tb::app::Args;
using tb::app::Mode;
using tb::app::select_mode;

TEST(ProcessMain, OptionMatchingAndArgumentCounts) {
  struct Case {
    Args args;
    Mode mode;
    bool dpi;
  };
  const Case cases[] = {
      {{"t"}, Mode::App, false},
      {{"t", "-"}, Mode::App, false},
      {{"t", "--"}, Mode::App, true},
      {{"t", "--other"}, Mode::App, true},
      {{"t", "--GRAB", "0", "0", "1", "1", "o.png"}, Mode::App, true},
      {{"t", "--grab", "0", "0", "1", "1"}, Mode::App, true},
      {{"t", "--grab", "0", "0", "1", "1", "o.png"}, Mode::Grab, true},
      {{"t", "--grab=0", "0", "0", "1", "1", "o.png"}, Mode::App, true},
      {{"t", "--wheel"}, Mode::Wheel, true},
      {{"t", "--scroll", "0", "0", "1", "1", "o.png"}, Mode::Scroll, true},
      {{"t", "--scroll", "0", "0", "1", "1"}, Mode::App, true},
      {{"t", "--grids", "0", "0", "1", "1", "o"}, Mode::App, true},
      {{"t", "--grids", "0", "0", "1", "1", "o", "1,2,3,4"}, Mode::Grids, true},
      {{"t", "--register", "a.png"}, Mode::App, true},
      {{"t", "--register", "a.png", "b.png"}, Mode::Register, true},
      {{"t", "--list-windows", "extra", "words"}, Mode::ListWindows, true},
      {{"t", "word", "--list-windows"}, Mode::App, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
    EXPECT_EQ(select_mode(c.args), c.mode);
    EXPECT_EQ(tb::app::wants_dpi_switch(c.args), c.dpi);
  }
}

TEST(ProcessMain, WebProcessesGetAFixedMmapThreshold) {
  struct Case {
    const char* current;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "glibc.malloc.mmap_threshold=1048576"},
      {"", "glibc.malloc.mmap_threshold=1048576"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=1048576"},
      // The user's own threshold is kept.
      {"glibc.malloc.mmap_threshold=4096", "glibc.malloc.mmap_threshold=4096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current ? c.current : "(unset)");
    EXPECT_EQ(tb::app::tunables_with_mmap_threshold(c.current, 1 << 20), c.expected);
  }
}
