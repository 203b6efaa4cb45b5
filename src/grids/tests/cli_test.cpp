// The command-line grids run on the simulated screen, and the files it writes.
#include "grids/cli.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/sim/sim_platform.h"

namespace tb::grids {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimConfig;
using platform::sim::SimPlatform;

// Exactly as wide as the viewport and three times its height (900 against 300), so there is more
// to see only up and down.
const Picture kDocument = platform::sim::make_test_page(400, 900, 5);

SimConfig config() {
  SimConfig c;
  c.screen_w = 500;
  c.screen_h = 400;
  c.document = kDocument;
  c.viewport = {50, 40, 400, 300};
  return c;
}

struct Lines {
  std::vector<std::string> all;
  // The sink keeps a pointer to this object, so the Lines must outlive every run that uses it.
  scroll::LineSink sink() {
    return [this](const std::string& s) { all.push_back(s); };
  }
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  std::vector<std::string> starting(const std::string& head) const {
    std::vector<std::string> out;
    for (const std::string& s : all)
      if (s.rfind(head, 0) == 0) out.push_back(s);
    return out;
  }
};

TEST(CliGrids, EachBoxInReadingOrderRelativeToThePage) {
  SimPlatform screen(config());
  Lines lines;
  // The right box is listed first, so the checks below also prove the reordering: the box at x 50
  // comes back as grid 1.
  const CliGridsResult r = cli_grids_run(screen, scroll::make_stitcher, {50, 40, 400, 300},
                                         {{250, 40, 200, 300}, {50, 40, 200, 300}}, cli_grids_cfg(), lines.sink());
  ASSERT_TRUE(r.ok) << r.error;
  // Equal to the top 300 rows of the document, which holds only if the page was grabbed before any
  // scrolling.
  EXPECT_EQ(r.page.bytes, kDocument.crop(0, 0, 400, 300).bytes);
  ASSERT_EQ(r.grids.size(), 2u);
  EXPECT_EQ(r.grids[0].rect, (Rect{0, 0, 200, 300}));
  EXPECT_EQ(r.grids[1].rect, (Rect{200, 0, 200, 300}));
  EXPECT_EQ(r.grids[0].picture.bytes, kDocument.crop(0, 0, 200, 900).bytes);
  const std::vector<std::string> grid_lines = lines.starting("grid ");
  ASSERT_EQ(grid_lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      grid_lines[0], std::regex(R"(grid 1 at 50,40: 200 x 900 in \d+\.\d s \(Reached the end of the page\))")))
      << grid_lines[0];
  EXPECT_EQ(grid_lines[1].rfind("grid 2 at 250,40: 200 x 900 in ", 0), 0u) << grid_lines[1];
  EXPECT_FALSE(lines.starting("frames ").empty());  // progress as in --scroll
  EXPECT_FALSE(lines.starting("  step ").empty());
}

TEST(CliGrids, MouseMovedStopsEverything) {
  SimPlatform screen(config());
  // The single grid line expected below shows that this move falls within the first box's scroll.
  screen.at(3000ms, [](SimPlatform& s) { s.user_move_pointer({0, 0}); });
  Lines lines;
  const CliGridsResult r = cli_grids_run(screen, scroll::make_stitcher, {50, 40, 400, 300},
                                         {{50, 40, 200, 300}, {250, 40, 200, 300}}, cli_grids_cfg(), lines.sink());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "\tstopped: Stopped because the mouse moved");
  // The first box did yield a picture, as its line proves, but a stopped run hands back no shots.
  EXPECT_TRUE(r.grids.empty());
  EXPECT_EQ(lines.starting("grid ").size(), 1u);  // the box's line comes before the stop
}

TEST(CliGrids, EscapeEndsOnlyTheBoxAndAFailedPageGrabIsTheError) {
  SimPlatform screen(config());
  screen.at(3000ms, [](SimPlatform& s) { s.user_press_key(platform::Key::Escape); });
  Lines lines;
  CliGridsResult r = cli_grids_run(screen, scroll::make_stitcher, {50, 40, 400, 300},
                                   {{50, 40, 200, 300}, {250, 40, 200, 300}}, cli_grids_cfg(), lines.sink());
  ASSERT_TRUE(r.ok);
  // The box cut short still counts: what it had joined by then is kept, and the second box is
  // scrolled as usual.
  EXPECT_EQ(r.grids.size(), 2u);

  SimPlatform broken(config());
  // The page grab is the first grab of a run, so failing from grab 1 on ends the run before its
  // box loop.
  broken.fail_grabs_from(1, platform::GrabError::CopyFailed);
  r = cli_grids_run(broken, scroll::make_stitcher, {50, 40, 400, 300}, {}, cli_grids_cfg(), lines.sink());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "screen copy failed");
}

TEST(CliGrids, SettingsOfTheCommandLine) {
  const scroll::ScrollCfg c = cli_grids_cfg();
  EXPECT_TRUE(c.auto_scroll && c.up && c.down && c.left && c.right);
  EXPECT_EQ(c.settle_ms, 450u);
  // An exact comparison, so the expected value must be a float literal; 0.6 as a double would
  // differ.
  EXPECT_EQ(c.step_fraction, 0.6f);
  EXPECT_EQ(c.max_side, 30000u);
  EXPECT_EQ(c.grids_output, "");
}

TEST(WriteGridsOutputs, NamesInOrderAndTheFirstFailureStops) {
  const Picture page = Picture::white(100, 50);
  const std::vector<GridShot> grids{{{0, 0, 10, 10}, Picture::white(20, 30)}, {{50, 0, 10, 10}, Picture::white(5, 5)}};
  struct Case {
    size_t fail_at;  // 0: none
    std::vector<std::string> written;
    std::string error;
  };
  const Case cases[] = {
      {0, {"o_page.png", "o_grid1.png", "o_grid2.png", "o_below.png", "o_inplace.png"}, ""},
      {2, {"o_page.png", "o_grid1.png"}, "disk full"},
      {5, {"o_page.png", "o_grid1.png", "o_grid2.png", "o_below.png", "o_inplace.png"}, "disk full"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> written, out;
    const std::string e = write_grids_outputs(
        "o", page, grids,
        [&](const std::string& path, const Picture&) {
          written.push_back(path);
          // The name is recorded first, so a failing save is listed too. The size is at least 1
          // here, so fail_at 0 never matches.
          return written.size() == c.fail_at ? std::string("disk full") : std::string();
        },
        [&](const std::string& s) { out.push_back(s); });
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(e, c.error);
    if (c.fail_at == 0) {
      // The width is the page's 100, as the grids are only 20 and 5 wide; the height is 50 + (24 +
      // 30) + (24 + 5) = 133.
      EXPECT_EQ(out, (std::vector<std::string>{"page + grids below 100 x 133"}));
    }
  }
  EXPECT_EQ(grids_output_paths("o", 2), cases[0].written);

  // No boxes: the page, and both compositions of nothing.
  std::vector<std::string> written;
  // Without boxes no gap is added, so both compositions keep the page's 100 x 50; with a null sink
  // the size line is skipped.
  EXPECT_EQ(write_grids_outputs(
                "x", page, {},
                [&](const std::string& path, const Picture& p) {
                  written.push_back(path + " " + std::to_string(p.w) + "x" + std::to_string(p.h));
                  return std::string();
                },
                nullptr),
            "");
  EXPECT_EQ(written, (std::vector<std::string>{"x_page.png 100x50", "x_below.png 100x50", "x_inplace.png 100x50"}));
}

}  // namespace
}  // namespace tb::grids
