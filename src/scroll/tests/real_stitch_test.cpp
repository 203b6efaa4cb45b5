// Whole runs with the real stitcher on the simulated screen: the joined picture must
// be the page itself, pixel for pixel, fixed bars once and the scroll bar cut away.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sim/sim_platform.h"
#include "scroll/cli_run.h"

namespace tb::scroll {
namespace {

using platform::sim::SimConfig;
using platform::sim::SimPlatform;

struct Case {
  const char* name;
  uint32_t doc_w, doc_h;
  Rect view;
  Point start;
  const char* dir;
  int32_t header, footer, scrollbar, smooth_ms;
};

TEST(RealStitch, RunsJoinThePageExactly) {
  const Case cases[] = {
      {"down and up, smooth", 480, 1200, {100, 80, 480, 360}, {0, 500}, "updown", 0, 0, 0, 200},
      {"sticky header and footer", 640, 1600, {100, 80, 640, 480}, {0, 0}, "down", 56, 40, 0, 0},
      {"scroll bar", 480, 1200, {100, 80, 480, 360}, {0, 0}, "down", 0, 0, 12, 0},
      {"rightwards", 1600, 300, {50, 50, 500, 300}, {0, 0}, "right", 0, 0, 0, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimConfig cfg;
    cfg.document = platform::sim::make_test_page(c.doc_w, c.doc_h, 7);
    cfg.viewport = c.view;
    cfg.sticky_header = c.header;
    cfg.sticky_footer = c.footer;
    cfg.scrollbar = c.scrollbar;
    cfg.smooth_ms = c.smooth_ms;
    const Picture page = cfg.document;
    SimPlatform sim(cfg);
    sim.set_scroll(c.start.x, c.start.y);
    std::vector<std::string> lines;
    const CliRunResult r = cli_scroll_run(sim, make_stitcher, c.view, scroll_cfg_from_args("auto", c.dir), 15,
                                          [&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(r.ok) << r.error;
    // TB_DEBUG_LINES=1 shows each run's step and progress lines.
    if (std::getenv("TB_DEBUG_LINES"))
      for (auto& l : lines) std::fprintf(stderr, "%s\n", l.c_str());
    const Picture want = page.crop(0, 0, page.w - uint32_t(c.scrollbar), page.h);
    ASSERT_EQ(r.picture.w, want.w);
    ASSERT_EQ(r.picture.h, want.h);
    size_t differing = 0;
    for (size_t i = 0; i < want.bytes.size(); i += 4)
      differing += std::memcmp(&want.bytes[i], &r.picture.bytes[i], 4) != 0;
    EXPECT_EQ(differing, 0u);
  }
}

}  // namespace
}  // namespace tb::scroll
