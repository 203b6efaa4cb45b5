#include "scroll/auto_scroll.h"

#include <gtest/gtest.h>

#include "sim_page.h"

namespace tb::scroll {
namespace {

using test::CoordMosaic;
using test::RecordingSim;
using test::WheelCall;

ScrollCfg dirs(bool up, bool down, bool left, bool right) {
  ScrollCfg c;
  c.up = up;
  c.down = down;
  c.left = left;
  c.right = right;
  c.settle_ms = 100;
  return c;
}

// A document behind a viewport at (40, 30), the first frame already placed.
struct PageRun {
  Picture doc;
  Rect rect;
  RecordingSim io;
  CoordMosaic* m = nullptr;
  ScrollSession s;
  std::vector<std::string> lines;

  PageRun(uint32_t doc_w, uint32_t doc_h, int32_t view_w, int32_t view_h, const ScrollCfg& cfg, Point start = {0, 0},
          const RecordingSim::Tweak& tweak = {})
      : doc(test::coord_doc(doc_w, doc_h)), rect{40, 30, view_w, view_h}, io(doc, rect, tweak) {
    io.set_scroll(start.x, start.y);
    auto mosaic = std::make_unique<CoordMosaic>();
    m = mosaic.get();
    s = make_session(io, nullptr, cfg, std::move(mosaic), std::make_shared<std::atomic<uint8_t>>(0), rect,
                     [this](const std::string& l) { lines.push_back(l); });
    m->push(io.grab_rect(rect).picture, 0);
  }

  // Directions of the step lines, runs of one direction collapsed.
  std::vector<std::string> passes() const {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
      if (l.rfind("  step ", 0) != 0) continue;
      const std::string d = l.substr(7, l.find(' ', 7) - 7);
      if (out.empty() || out.back() != d) out.push_back(d);
    }
    return out;
  }
  size_t count_lines(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  // The joined picture is exactly the document area it covers.
  void expect_exact_mosaic(Rect area) const {
    const Picture got = m->compose().picture;
    const Picture want = doc.crop(uint32_t(area.x), uint32_t(area.y), uint32_t(area.w), uint32_t(area.h));
    ASSERT_EQ(got.w, want.w);
    ASSERT_EQ(got.h, want.h);
    EXPECT_TRUE(got.bytes == want.bytes);
  }
};

TEST(AutoScroll, UpFirstThenDownCoversTheWholePage) {
  PageRun r(200, 3000, 200, 500, dirs(true, true, false, false), {0, 1000});
  EXPECT_EQ(auto_scroll(r.s), ScrollEnd::done("Reached the end of the page"));
  EXPECT_EQ(r.passes(), (std::vector<std::string>{"Up", "Down"}));
  r.expect_exact_mosaic({0, 0, 200, 3000});
  EXPECT_EQ(r.io.state().pointer_moves.front(), (Point{140, 280}));  // the area's centre
}

TEST(AutoScroll, DirectionSwitches) {
  struct Case {
    const char* name;
    ScrollCfg cfg;
    Point start;
    std::vector<std::string> passes;
    Rect covered;
  };
  const Case cases[] = {
      {"none", dirs(false, false, false, false), {300, 1000}, {}, {300, 1000, 200, 500}},
      {"down", dirs(false, true, false, false), {300, 1000}, {"Down"}, {300, 1000, 200, 2000}},
      // Back down to the start row only: the part below it was not asked for.
      {"up", dirs(true, false, false, false), {300, 1000}, {"Up", "Down"}, {300, 0, 200, 1700}},
      {"left", dirs(false, false, true, false), {300, 1000}, {"Left", "Right"}, {0, 1000, 500, 500}},
      {"right", dirs(false, false, false, true), {300, 1000}, {"Right"}, {300, 1000, 500, 500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageRun r(800, 3000, 200, 500, c.cfg, c.start);
    EXPECT_EQ(auto_scroll(r.s), ScrollEnd::done("Reached the end of the page"));
    EXPECT_EQ(r.passes(), c.passes);
    r.expect_exact_mosaic(c.covered);
  }
}

TEST(AutoScroll, NoDirectionMakesNoStepAfterThePause) {
  PageRun r(200, 3000, 200, 500, dirs(false, false, false, false));
  EXPECT_EQ(auto_scroll(r.s), ScrollEnd::done("Reached the end of the page"));
  EXPECT_TRUE(r.io.wheels.empty());
  EXPECT_EQ(r.io.sleeps, std::vector<uint32_t>{200});
}

TEST(AutoScroll, AllFourDirectionsRunASerpentineFromTheTopLeftCorner) {
  PageRun r(600, 1500, 200, 500, dirs(true, true, true, true), {200, 600});
  EXPECT_EQ(auto_scroll(r.s), ScrollEnd::done("Reached the end of the page"));
  const std::vector<std::string> want = {"Up",   "Left",  "Down", "Right", "Up",   "Right",
                                         "Down", "Right", "Up",   "Right", "Down", "Right"};
  EXPECT_EQ(r.passes(), want);
  r.expect_exact_mosaic({0, 0, 600, 1500});
}

TEST(AutoScroll, SettleTimeIsClamped) {
  for (auto [given, used] : {std::pair<uint32_t, uint32_t>{0, 100}, {450, 450}, {5000, 3000}}) {
    ScrollCfg cfg = dirs(false, true, false, false);
    cfg.settle_ms = given;
    PageRun r(200, 1000, 200, 500, cfg);
    auto_scroll(r.s);
    ASSERT_GE(r.io.sleeps.size(), 2u);
    EXPECT_EQ(r.io.sleeps[0], 200u);
    EXPECT_EQ(r.io.sleeps[1], used) << given;
  }
}

TEST(NextNotches, WorkedExamplesAndFractionClamp) {
  struct Case {
    float fraction;
    int32_t extent;
    float ppn;
    int32_t n;
    int32_t want;
  };
  const Case cases[] = {
      {0.6f, 1000, 100, 3, 6},   // 3 notches moved 300 px
      {0.6f, 1000, 100, 6, 6},   // 6 notches moved 540 px: ppn stays 100
      {0.6f, 1000, 10, 3, 6},    // k = 60, but the step at most doubles
      {0.6f, 1000, 10, 20, 30},  // never beyond 30
      {0.6f, 100, 500, 3, 1},    // k = 0
      {0.6f, 1000, 0.5f, 1, 2},  // ppn below 1 counts as 1; max(2n, 2)
  };
  for (const Case& c : cases) EXPECT_EQ(next_notches(c.fraction, c.extent, c.ppn, c.n), c.want);

  ScrollCfg cfg;
  cfg.step_fraction = 1.0f;
  EXPECT_EQ(step_fraction(cfg), 0.85f);
  cfg.step_fraction = 0.1f;
  EXPECT_EQ(step_fraction(cfg), 0.2f);
}

TEST(AutoScroll, StillAfterTheFirstSettleGetsASecondTry) {
  // The page starts moving only 300 ms after the wheel: the first stable grab sees
  // nothing, the second settle sees the move.
  PageRun r(200, 1000, 200, 500, dirs(false, true, false, false), {0, 0},
            [](platform::sim::SimConfig& c) { c.px_per_notch_v = 0; });
  r.io.at_ms(r.io.now() + 300 + 200, [&r] { r.io.set_scroll(0, 300); });
  EXPECT_EQ(auto_scroll(r.s), ScrollEnd::done("Reached the end of the page"));
  ASSERT_GE(r.count_lines("  step "), 2u);
  EXPECT_EQ(r.lines[0], "  step Down n=3 -> Kept { x: 0, y: 300, dx: 0, dy: 300 } err 0.00");
  r.expect_exact_mosaic({0, 0, 200, 800});
}

TEST(AutoScroll, DoubtfulKeptSteps) {
  // First step: 3 notches move 300 px (100 px a notch, next step 3 notches, expected
  // 300 px). The second step's move is cut by the page end and its error scripted.
  struct Case {
    uint32_t doc_h;
    float err;
    bool accepted;
  };
  const Case cases[] = {
      {1100, 6.0f, true},                          // trusted: no doubt test even though 300 > 0.85 × 300
      {1100, 6.01f, false},                        // doubtful and too far
      {1000, 10.0f, true},                         // 200 < 255
      {1060, 10.0f, false},                        // 260 ≥ 255
      {1000, 20.0f, true},  {1000, 20.5f, false},  // never above 20
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.doc_h << " " << c.err);
    PageRun r(200, c.doc_h, 200, 500, dirs(false, true, false, false));
    r.m->script[2] = {std::nullopt, c.err};
    EXPECT_EQ(auto_scroll(r.s), ScrollEnd::done("Reached the end of the page"));
    EXPECT_EQ(r.m->pops, c.accepted ? 0u : 1u);
    if (!c.accepted) {
      // Withdrawn and handled as a loss: undone with the same 3 notches, retried with 1.
      ASSERT_GE(r.io.wheels.size(), 4u);
      EXPECT_EQ(r.io.wheels[1].v, -3);
      EXPECT_EQ(r.io.wheels[2].v, 3);
      EXPECT_EQ(r.io.wheels[3].v, -1);
    }
    r.expect_exact_mosaic({0, 0, 200, int32_t(c.doc_h)});
  }
}

TEST(AutoScrollStep, LossHalvesTheStepAndUndoesEachAttempt) {
  struct Case {
    int32_t start;
    std::vector<int32_t> attempts;
  };
  const Case cases[] = {
      {30, {30, 15, 7, 3, 1}},
      {24, {24, 12, 6, 3, 1}},
      {3, {3, 1}},
      {1, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    PageRun r(200, 4000, 200, 500, dirs(false, true, false, false), {0, 1500});
    r.m->rule = [](size_t) { return CoordMosaic::Override{Outcome::Kind::Lost, std::nullopt}; };
    StepState st;
    st.anchor = {140, 280};
    st.notches_v = c.start;
    r.io.move_pointer(st.anchor);
    const StepResult res = auto_scroll_step(r.s, st, Direction::Down);
    EXPECT_FALSE(res.end);
    EXPECT_TRUE(res.finished);
    EXPECT_TRUE(res.lost);
    std::vector<WheelCall> want;
    for (int32_t n : c.attempts) {
      want.push_back({0, -n, 0});
      want.push_back({0, n, 0});
    }
    ASSERT_EQ(r.io.wheels.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(r.io.wheels[i].v, want[i].v) << i;
    // Forward pushes carry the direction; recovery pushes between them accept any.
    std::vector<uint8_t> dirs_want = {0};
    for (size_t i = 0; i < c.attempts.size(); ++i) {
      if (i) dirs_want.push_back(0);
      dirs_want.push_back(1);
    }
    EXPECT_EQ(r.m->dirs, dirs_want);
    EXPECT_EQ(st.notches_v, 1);
    EXPECT_EQ(r.s.msg, kMsgLost);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), std::string("frames 1 \u00b7 200 x 500 \u00b7 err inf \u00b7 ") + kMsgLost);
  }
}

TEST(AutoScrollStep, LostAtThreeRecoversWithOneNotch) {
  PageRun r(200, 3000, 200, 500, dirs(false, true, false, false));
  r.m->script[1] = {Outcome::Kind::Lost, std::nullopt};
  StepState st;
  st.anchor = {140, 280};
  r.io.move_pointer(st.anchor);
  const StepResult res = auto_scroll_step(r.s, st, Direction::Down);
  EXPECT_FALSE(res.end);
  EXPECT_FALSE(res.finished);
  ASSERT_EQ(r.io.wheels.size(), 3u);
  EXPECT_EQ(r.io.wheels[0].v, -3);
  EXPECT_EQ(r.io.wheels[1].v, 3);
  EXPECT_EQ(r.io.wheels[2].v, -1);
  EXPECT_EQ(r.m->dirs, (std::vector<uint8_t>{0, 1, 0, 1}));
  EXPECT_EQ(r.m->tile_count(), 2u);
}

// After a loss the wheel goes back along the axis; a match that says the page moved
// across it (as a moving pattern may) is not placed.
TEST(AutoScrollStep, RecoveryMatchAcrossTheAxisIsWithdrawn) {
  PageRun r(400, 3000, 200, 500, dirs(false, true, false, false));
  r.m->rule = [&r](size_t i) {
    // Only the recovery grab sees the page moved sideways.
    if (i == 1 || i == 2) r.io.set_scroll(i == 1 ? 30 : 0, r.io.state().scroll_y);
    return i == 1 ? std::optional(CoordMosaic::Override{Outcome::Kind::Lost, std::nullopt}) : std::nullopt;
  };
  StepState st;
  st.anchor = {140, 280};
  r.io.move_pointer(st.anchor);
  const StepResult res = auto_scroll_step(r.s, st, Direction::Down);
  EXPECT_FALSE(res.end);
  EXPECT_EQ(r.m->pops, 1u);
  ASSERT_EQ(r.m->tile_count(), 2u);
  EXPECT_EQ(r.m->tile(1).x, 0);  // the step after it, measured from the first frame
  EXPECT_EQ(r.m->tile(1).y, 100);
}

TEST(AutoScroll, ARunCutShortByALossSaysSoInsteadOfReachingTheEnd) {
  PageRun r(200, 4000, 200, 500, dirs(false, true, false, false));
  r.m->rule = [](size_t i) {
    return i >= 3 ? std::optional(CoordMosaic::Override{Outcome::Kind::Lost, std::nullopt}) : std::nullopt;
  };
  EXPECT_EQ(auto_scroll(r.s), ScrollEnd::done(kMsgLost));
  EXPECT_EQ(r.m->tile_count(), 3u);
}

// A doubtful step (err above the trusted level, shorter than the wheel asked) stands
// only as the end of the page: when the page moves on after it, it and all after it
// are withdrawn and the run ends, saying it could not follow the page.
TEST(AutoScroll, DoubtfulStepStandsOnlyAsTheEndOfThePage) {
  struct Case {
    const char* name;
    uint32_t doc_h;
    ScrollEnd end;
    size_t tiles;
    int32_t picture_h;
  };
  const Case cases[] = {
      {"the page ends there", 680, ScrollEnd::done(kNoteEndOfPage), 2, 680},
      {"the page goes on", 4000, ScrollEnd::done(kMsgLost), 1, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 60 px a notch: the first step of 3 notches moves 180 px, less than the 300 expected.
    PageRun r(200, c.doc_h, 200, 500, dirs(false, true, false, false), {0, 0},
              [](platform::sim::SimConfig& s) { s.px_per_notch_v = 60; });
    r.m->script[1] = {std::nullopt, 9.0f};
    EXPECT_EQ(auto_scroll(r.s), c.end);
    EXPECT_EQ(r.m->tile_count(), c.tiles);
    r.expect_exact_mosaic({0, 0, 200, c.picture_h});
  }
}

TEST(AutoScroll, PointerRule) {
  struct Case {
    int32_t off_x, off_y;
    bool stops;
  };
  const Case cases[] = {{40, 40, false}, {-40, 0, false}, {41, 0, true}, {0, -41, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.off_x << "," << c.off_y);
    PageRun r(200, 2000, 200, 500, dirs(false, true, false, false));
    const Point anchor{140, 280};
    const Point moved{anchor.x + c.off_x, anchor.y + c.off_y};
    r.io.move_at(r.io.now() + 300, moved);
    const ScrollEnd e = auto_scroll(r.s);
    if (c.stops) {
      EXPECT_EQ(e, ScrollEnd::done("Stopped because the mouse moved"));
      EXPECT_EQ(r.lines.back(),
                "  pointer at " + std::to_string(moved.x) + "," + std::to_string(moved.y) + ", expected 140,280");
    } else {
      EXPECT_EQ(e, ScrollEnd::done("Reached the end of the page"));
      EXPECT_EQ(r.io.state().pointer_moves.back(), anchor);
      r.expect_exact_mosaic({0, 0, 200, 2000});
    }
  }
}

TEST(AutoScroll, EscAndEnterFinishKeepingTheFrames) {
  for (Key k : {Key::Escape, Key::Enter}) {
    PageRun r(200, 4000, 200, 500, dirs(false, true, false, false));
    r.io.press_at(r.io.now() + 1000, k);
    EXPECT_EQ(auto_scroll(r.s), ScrollEnd::done());
    EXPECT_GE(r.m->tile_count(), 2u);
    EXPECT_LT(joined_size(*r.m).h, 4000);
  }
}

TEST(AutoScroll, ControlCancelEndsBeforeTheNextStep) {
  PageRun r(200, 4000, 200, 500, dirs(false, true, false, false));
  r.s.control->store(kControlCancel);
  EXPECT_EQ(auto_scroll(r.s), ScrollEnd::cancelled());
  EXPECT_TRUE(r.io.wheels.empty());
}

TEST(AutoScroll, MaxSideStopsTheRun) {
  ScrollCfg cfg = dirs(false, true, false, false);
  cfg.max_side = 1200;
  PageRun r(200, 4000, 200, 500, cfg);
  EXPECT_EQ(auto_scroll(r.s), ScrollEnd::done("Stopped at the 1200 px size limit"));
  EXPECT_GE(joined_size(*r.m).h, 1200);
}

TEST(AutoScroll, GrabFailureEndsTheRunWithItsText) {
  PageRun r(200, 4000, 200, 500, dirs(false, true, false, false));
  r.io.fail_grabs_after(6);
  EXPECT_EQ(auto_scroll(r.s), ScrollEnd::failed("screen copy failed"));
  EXPECT_GE(r.m->tile_count(), 2u);
}

TEST(AutoScroll, SmoothScrollingPageIsFollowedExactly) {
  PageRun r(300, 4000, 300, 700, dirs(true, true, false, false), {0, 1500}, [](platform::sim::SimConfig& c) {
    c.smooth_ms = 200;
    c.px_per_notch_v = 120;
  });
  EXPECT_EQ(auto_scroll(r.s), ScrollEnd::done("Reached the end of the page"));
  r.expect_exact_mosaic({0, 0, 300, 4000});
}

}  // namespace
}  // namespace tb::scroll
