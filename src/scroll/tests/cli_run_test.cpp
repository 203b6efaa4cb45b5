/*
 * Drives the command-line scroll run against a simulated page: argument text becomes settings, the
 * time limit is parsed, and runs end by page end, timer, size limit or failed grab. The Cli
 * fixture joins a recording screen, a mosaic that reads coordinates from pixels and a timer on the
 * virtual clock, so joined pictures can be compared with the document byte for byte. Output lines
 * are kept in order with the summary last, which is why tests count back from the end to find a
 * stop message.
 */
#include "scroll/cli_run.h"

#include <gtest/gtest.h>

#include "sim_page.h"

namespace tb::scroll {
namespace {

using test::CoordMosaic;
using test::RecordingSim;

TEST(ScrollArgs, ModeAndDirectionWords) {
  struct Case {
    std::optional<std::string> mode, dir;
    bool automatic, up, down, left, right;
  };
  // An absent argument and an unknown one differ: no direction means down, while "sideways", "UP"
  // or an empty string turns on no direction. Matching is case-sensitive, so "Auto" gives a manual
  // run. "updown" shows that direction words need no separator.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, false, true, false, false},
      {"auto", "updown", true, true, true, false, false},
      {"Auto", std::nullopt, false, false, true, false, false},
      {"manual", "down,right", false, false, true, false, true},
      {"auto", "left+right", true, false, false, true, true},
      {"auto", "sideways", true, false, false, false, false},
      {"auto", "UP", true, false, false, false, false},
      {"auto", "", true, false, false, false, false},
  };
  for (const Case& c : cases) {
    const ScrollCfg cfg = scroll_cfg_from_args(c.mode, c.dir);
    EXPECT_EQ(cfg.auto_scroll, c.automatic);
    EXPECT_EQ(cfg.up, c.up);
    EXPECT_EQ(cfg.down, c.down);
    EXPECT_EQ(cfg.left, c.left);
    EXPECT_EQ(cfg.right, c.right);
    EXPECT_EQ(cfg.settle_ms, 450u);
    EXPECT_EQ(cfg.step_fraction, 0.6f);
    EXPECT_EQ(cfg.max_side, 30000u);
    EXPECT_TRUE(cfg.grids_output.empty());
  }
}

TEST(ScrollArgs, Seconds) {
  struct Case {
    std::optional<std::string> text;
    uint64_t want;
  };
  // Text that is not wholly a number falls back to 15, including a trailing unit, a leading space
  // or a lone sign. The largest 64-bit value is still accepted, and a longer number falls back
  // instead of wrapping.
  const Case cases[] = {
      {std::nullopt, 15},
      {"", 15},
      {"-3", 15},
      {"abc", 15},
      {"+", 15},
      {"0", 0},
      {"+20", 20},
      {"7s", 15},
      {" 5", 15},
      {"99999999999999999999999", 15},
      {"18446744073709551615", 18446744073709551615ull},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_seconds(c.text), c.want) << c.text.value_or("(absent)");
}

// Declaration order matters: io is built from doc and rect, so both must come before it. The
// callbacks capture this, so the object must stay in place during a run.
struct Cli {
  Picture doc = test::coord_doc(200, 2000);
  Rect rect{0, 0, 200, 500};
  RecordingSim io{doc, rect};
  std::vector<std::string> lines;
  int timers_started = 0;
  MosaicFactory make = [](const StitchSettings& st) { return std::make_unique<CoordMosaic>(st); };

  CliRunResult run(const ScrollCfg& cfg, uint64_t seconds = 15) {
    return cli_scroll_run(
        io, make, rect, cfg, seconds, [this](const std::string& l) { lines.push_back(l); },
        [this](uint64_t s, std::function<void()> fire) {
          timers_started++;
          // The limit becomes an event on the simulated clock, in milliseconds: 2 s fires at now +
          // 2000.
          io.at_ms(io.now() + s * 1000, std::move(fire));
          return true;
        });
  }
};

TEST(CliScrollRun, AutomaticDownwardsWritesStepLinesAndTheSummary) {
  Cli c;
  const CliRunResult r = c.run(scroll_cfg_from_args(std::nullopt, std::nullopt));
  ASSERT_TRUE(r.ok);
  // The page is 2000 px high and the view 500, so steps of 300 px show it from y = 0 to 1500 in
  // six frames.
  EXPECT_TRUE(r.picture.bytes == c.doc.bytes);
  ASSERT_GE(c.lines.size(), 3u);
  // Three notches come from 0.6 x 500 = 300 px at the simulator's 100 px per notch.
  EXPECT_EQ(c.lines[0], "  step Down n=3 -> Kept { x: 0, y: 300, dx: 0, dy: 300 } err 0.00");
  EXPECT_EQ(c.lines[1], "frames 2 \u00b7 200 x 800 \u00b7 err 0.00 \u00b7 ");  // no opening message
  EXPECT_EQ(c.lines.back(), "6 frames in 4.1 s");
}

TEST(CliScrollRun, ManualRunEndsWithItsTimer) {
  for (uint64_t seconds : {0ull, 2ull}) {
    Cli c;
    ScrollCfg cfg = scroll_cfg_from_args("manual", std::nullopt);
    const CliRunResult r = c.run(cfg, seconds);
    ASSERT_TRUE(r.ok);
    // The flag is read during the wait between two polls too, so the run ends at its time.
    EXPECT_EQ(c.lines.back(), seconds ? "1 frames in 2.0 s" : "1 frames in 0.0 s");
    EXPECT_EQ(c.timers_started, seconds ? 1 : 0);  // 0 s ends at the first stop test, with no timer to race
  }
}

TEST(CliScrollRun, FirstGrabFailureIsTheErrorLaterOnesKeepThePicture) {
  {
    Cli c;
    c.io.fail_grabs_after(0);
    const CliRunResult r = c.run(scroll_cfg_from_args(std::nullopt, std::nullopt));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "screen copy failed");
  }
  {
    Cli c;
    c.io.fail_grabs_after(1);  // the first frame only
    const CliRunResult r = c.run(scroll_cfg_from_args(std::nullopt, std::nullopt));
    ASSERT_TRUE(r.ok);
    // One 500 px frame was placed before the failing grab, and it is still returned as a
    // successful result.
    EXPECT_EQ(r.picture.h, 500u);
    ASSERT_GE(c.lines.size(), 2u);
    EXPECT_EQ(c.lines[c.lines.size() - 2], "stopped with error: screen copy failed");
  }
}

TEST(CliScrollRun, ARunCutShortSaysWhyTheEndOfThePageDoesNot) {
  {
    Cli c;
    ScrollCfg cfg = scroll_cfg_from_args(std::nullopt, std::nullopt);
    // The second frame reaches y = 300 + 500 = 800, past 600, so the run both stops and has its
    // picture cut.
    cfg.max_side = 600;
    const CliRunResult r = c.run(cfg);
    ASSERT_TRUE(r.ok);
    ASSERT_GE(c.lines.size(), 2u);
    EXPECT_EQ(c.lines[c.lines.size() - 2], "stopped: Stopped at the 600 px size limit");
    // A limit is a limit: the step that crossed it does not make the picture longer.
    EXPECT_EQ(r.picture.h, 600u);
    EXPECT_TRUE(r.picture.bytes == c.doc.crop(0, 0, 200, 600).bytes);
  }
  {
    Cli c;
    ASSERT_TRUE(c.run(scroll_cfg_from_args(std::nullopt, std::nullopt)).ok);
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    for (const std::string& l : c.lines) EXPECT_EQ(l.rfind("stopped", 0), std::string::npos) << l;
  }
}

TEST(CliScrollRun, TimerThatCannotStartFailsTheRun) {
  Picture doc = test::coord_doc(200, 1000);
  RecordingSim io(doc, {0, 0, 200, 500});
  MosaicFactory make = [](const StitchSettings& st) { return std::make_unique<CoordMosaic>(st); };
  // The starter returns false in place of a started timer, so a manual run must report an error
  // and not go on without its time limit.
  const CliRunResult r = cli_scroll_run(io, make, {0, 0, 200, 500}, scroll_cfg_from_args("manual", std::nullopt), 5,
                                        nullptr, [](uint64_t, const std::function<void()>&) { return false; });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "failed to spawn thread");
}

}  // namespace
}  // namespace tb::scroll
