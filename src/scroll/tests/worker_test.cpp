#include "scroll/worker.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "scroll/auto_scroll.h"
#include "sim_page.h"

namespace tb::scroll {
namespace {

using test::CoordMosaic;
using test::RecordingSim;

struct FakeApp : AppLink {
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> calls;
  std::optional<Picture> result;
  bool bar_ok = true;
  void emit(const std::string& n, const std::string& p) override { events.push_back({n, p}); }
  bool open_bar(const Rect&) override {
    calls.push_back("open_bar");
    return bar_ok;
  }
  void close_bar() override { calls.push_back("close_bar"); }
  void finish_capture(Picture p, const std::string& source) override {
    calls.push_back("finish:" + source);
    result = std::move(p);
  }
  void restore_windows() override { calls.push_back("restore"); }
  void restore_after_cancel() override { calls.push_back("restore after cancel"); }

  // Events other than scroll-progress.
  std::vector<std::pair<std::string, std::string>> ends() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& e : events)
      if (e.first != "scroll-progress") out.push_back(e);
    return out;
  }
};

struct Worker {
  Picture doc;
  Rect rect{100, 50, 200, 500};
  RecordingSim io;
  FakeApp app;
  CoordMosaic* m = nullptr;  // valid only while the worker runs
  size_t buffered = 0;
  StitchSettings used;
  Control control = std::make_shared<std::atomic<uint8_t>>(0);
  std::function<void(CoordMosaic&)> setup;

  explicit Worker(uint32_t doc_h = 2000) : doc(test::coord_doc(200, doc_h)), io(doc, rect) {}

  void run(ScrollCfg cfg, Picture fallback = {}) {
    MosaicFactory make = [this](const StitchSettings& st) {
      used = st;
      auto mm = std::make_unique<CoordMosaic>(st);
      m = mm.get();
      if (setup) setup(*mm);
      mm->on_destroy = [this](const CoordMosaic& c) { buffered = c.buffered; };
      return mm;
    };
    scroll_worker(io, make, WorkerInput{&app, std::move(cfg), std::move(fallback), control, rect});
  }
};

ScrollCfg cfg_of(bool automatic) {
  ScrollCfg c;
  c.auto_scroll = automatic;
  c.settle_ms = 100;
  return c;
}

TEST(ScrollWorker, AutomaticRunToTheEndNotesItAndFinishes) {
  Worker w;
  w.run(cfg_of(true));
  EXPECT_EQ(w.used.small_move, 0.0f);
  EXPECT_EQ(w.used.max_err, 12.0f);
  EXPECT_EQ(w.used.min_overlap, 0.08f);
  EXPECT_FALSE(w.used.compensate);
  EXPECT_EQ(w.app.calls, (std::vector<std::string>{"open_bar", "close_bar", "finish:scroll"}));
  EXPECT_EQ(w.app.ends(),
            (std::vector<std::pair<std::string, std::string>>{{"capture-note", "\"Reached the end of the page\""}}));
  ASSERT_FALSE(w.app.events.empty());
  EXPECT_EQ(w.app.events[0].second,
            "{\"frames\":1,\"w\":200,\"h\":500,\"msg\":\"Scrolling by itself\u2026 move the mouse or press Esc to "
            "stop\",\"auto\":true}");
  ASSERT_TRUE(w.app.result);
  EXPECT_EQ(w.app.result->h, 2000u);
  EXPECT_EQ(w.io.sleeps.front(), 250u);
}

TEST(ScrollWorker, EndsAndTheirEvents) {
  struct Case {
    const char* name;
    bool automatic;
    std::function<void(Worker&)> arrange;
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> ends;
  };
  const Case cases[] = {
      {"done button",
       false,
       [](Worker& w) { w.io.at_ms(1000, [&w] { w.control->store(1); }); },
       {"open_bar", "close_bar", "finish:scroll"},
       {}},
      {"enter",
       true,
       [](Worker& w) { w.io.press_at(w.io.now() + 400, Key::Enter); },
       {"open_bar", "close_bar", "finish:scroll"},
       {}},
      {"throw away",
       false,
       [](Worker& w) { w.io.at_ms(1000, [&w] { w.control->store(2); }); },
       {"open_bar", "close_bar", "restore after cancel"},
       {{"capture-cancelled", "null"}}},
      {"mouse moved",
       true,
       [](Worker& w) {
         w.io.move_at(w.io.now() + 700, {0, 0});
       },
       {"open_bar", "close_bar", "finish:scroll"},
       {{"capture-note", "\"Stopped because the mouse moved\""}}},
      {"grab fails on the first poll",
       false,
       [](Worker& w) { w.io.fail_grabs_after(1); },
       {"open_bar", "close_bar", "restore"},
       {{"capture-error", "\"screen copy failed\""}}},
      {"grab fails after two tiles",
       true,
       [](Worker& w) { w.io.fail_grabs_after(10); },
       {"open_bar", "close_bar", "finish:scroll"},
       {{"capture-note", "\"screen copy failed\""}}},
      {"no bar",
       true,
       [](Worker& w) { w.app.bar_ok = false; },
       {"open_bar", "finish:scroll"},
       {{"capture-note", "\"Reached the end of the page\""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Worker w;
    c.arrange(w);
    w.run(cfg_of(c.automatic));
    EXPECT_EQ(w.app.calls, c.calls);
    EXPECT_EQ(w.app.ends(), c.ends);
  }
}

TEST(ScrollWorker, KeyPressedBeforeTheRunDoesNotStopIt) {
  Worker w;
  w.io.user_press_key(Key::Escape);
  w.run(cfg_of(true));
  EXPECT_EQ(w.app.ends(),
            (std::vector<std::pair<std::string, std::string>>{{"capture-note", "\"Reached the end of the page\""}}));
}

TEST(ScrollWorker, FirstGrabFailingUsesTheFrozenPicture) {
  Worker w;
  w.io.fail_grabs_after(0);
  Picture frozen = w.doc.crop(0, 0, 200, 500);
  w.run(cfg_of(true), frozen);
  // The fallback became the first tile; the next grab fails with one tile only.
  ASSERT_FALSE(w.app.events.empty());
  EXPECT_EQ(w.app.events[0].second.substr(0, 28), "{\"frames\":1,\"w\":200,\"h\":500,");
  EXPECT_EQ(w.app.ends(),
            (std::vector<std::pair<std::string, std::string>>{{"capture-error", "\"screen copy failed\""}}));
}

TEST(ScrollWorker, LossInAutomaticRunIsTheNoteNotTheEndOfThePage) {
  Worker w(4000);
  w.setup = [](CoordMosaic& m) {
    m.rule = [](size_t i) {
      return i >= 3 ? std::optional(CoordMosaic::Override{Outcome::Kind::Lost, std::nullopt}) : std::nullopt;
    };
  };
  w.run(cfg_of(true));
  EXPECT_EQ(w.app.ends(), (std::vector<std::pair<std::string, std::string>>{{"capture-note", json_quote(kMsgLost)}}));
  bool shown = false;
  for (auto& e : w.app.events) shown = shown || e.second.find("couldn't be followed") != std::string::npos;
  EXPECT_TRUE(shown);
}

// The user turns the wheel 2 notches (200 px) every 600 ms, 8 times.
void hand_scroll(Worker& w) {
  w.io.user_move_pointer({200, 300});
  for (int i = 1; i <= 8; ++i) w.io.at_ms(w.io.now() + 600 * uint64_t(i), [&w] { w.io.user_wheel(-2, 0); });
}

TEST(ManualScroll, PushesOnlyChangedFramesAndFlushesAtTheEnd) {
  Worker w(3000);
  hand_scroll(w);
  w.io.at_ms(w.io.now() + 6000, [&w] { w.control->store(kControlFinish); });
  w.run(cfg_of(false));
  EXPECT_EQ(w.used.small_move, 0.3f);
  EXPECT_EQ(w.buffered, 9u);  // the first poll and one per wheel turn: idle polls push nothing
  EXPECT_TRUE(w.app.ends().empty());
  ASSERT_TRUE(w.app.result);
  const Picture want = w.doc.crop(0, 0, 200, 2100);
  EXPECT_EQ(w.app.result->h, want.h);
  EXPECT_TRUE(w.app.result->bytes == want.bytes);
  EXPECT_NE(w.app.events.back().second.find(kMsgManual), std::string::npos);
}

TEST(ManualScroll, DoneDuringTheWaitBetweenGrabsEndsTheRunAtOnce) {
  // Done at several moments of the wait between two grabs: the run ends within a moment,
  // with the page as it was left (the last turn of the wheel just before Done included).
  for (const uint64_t after : {1u, 30u, 61u, 88u}) {
    SCOPED_TRACE(after);
    Worker w(3000);
    hand_scroll(w);
    const uint64_t done = w.io.now() + 4800 + after;
    w.io.at_ms(done - 20, [&w] { w.io.user_wheel(-2, 0); });
    w.io.at_ms(done, [&w] { w.control->store(kControlFinish); });
    w.run(cfg_of(false));
    EXPECT_LE(w.io.now(), done + kStopPollMs);
    ASSERT_TRUE(w.app.result);
    EXPECT_EQ(w.app.result->h, 2300u);
  }
}

TEST(ManualScroll, LostPushAsksToScrollBackUntilTheNextGoodOne) {
  Worker w(3000);
  hand_scroll(w);
  w.io.at_ms(w.io.now() + 6000, [&w] { w.control->store(kControlFinish); });
  w.setup = [](CoordMosaic& m) { m.script[3] = {Outcome::Kind::Lost, std::nullopt}; };
  w.run(cfg_of(false));
  std::vector<std::string> msgs;
  for (auto& e : w.app.events)
    if (e.first == "scroll-progress") {
      const size_t a = e.second.find("\"msg\":") + 7;
      msgs.push_back(e.second.substr(a, e.second.find("\",\"auto\"") - a));
    }
  const auto lost = std::find(msgs.begin(), msgs.end(), kMsgManualLost);
  ASSERT_NE(lost, msgs.end());
  EXPECT_EQ(msgs.back(), kMsgManual);
}

// Moves matched poorly are not placed, not even by the final flush: the picture ends at
// the last confident frame and the note says the page was not followed from there.
TEST(ManualScroll, DoubtfulMovesAreNotPlacedAndTheEndSaysWhere) {
  Worker w(3000);
  hand_scroll(w);
  w.io.at_ms(w.io.now() + 6000, [&w] { w.control->store(kControlFinish); });
  w.setup = [](CoordMosaic& m) {
    m.rule = [](size_t i) { return i >= 4 ? std::optional(CoordMosaic::Override{std::nullopt, 9.0f}) : std::nullopt; };
  };
  w.run(cfg_of(false));
  EXPECT_EQ(w.app.ends(),
            (std::vector<std::pair<std::string, std::string>>{{"capture-note", json_quote(kNoteManualLost)}}));
  ASSERT_TRUE(w.app.result);
  const Picture want = w.doc.crop(0, 0, 200, 900);  // the first frame and two confident moves of 200 px
  EXPECT_EQ(w.app.result->h, want.h);
  EXPECT_TRUE(w.app.result->bytes == want.bytes);
}

TEST(ManualScroll, SizeLimitNotesItAndPlacesTheHeldFrame) {
  Worker w(3000);
  hand_scroll(w);
  ScrollCfg cfg = cfg_of(false);
  cfg.max_side = 1000;
  w.run(cfg);
  EXPECT_EQ(
      w.app.ends(),
      (std::vector<std::pair<std::string, std::string>>{{"capture-note", "\"Stopped at the 1000 px size limit\""}}));
  ASSERT_TRUE(w.app.result);
  // The frame held back is placed, and the picture still ends at the limit.
  EXPECT_EQ(w.app.result->h, 1000u);
  EXPECT_TRUE(w.app.result->bytes == w.doc.crop(0, 0, 200, 1000).bytes);
}

// A page of sections that read almost alike, like the entries of a reference manual: one
// section repeated, each with its own number marked every 40 rows at its right edge.
Picture lookalike_page(uint32_t w, uint32_t section, uint32_t n) {
  const Picture one = platform::sim::make_test_page(w, section, 7);
  Picture p = Picture::white(w, section * n);
  for (uint32_t i = 0; i < n; ++i) {
    p.blit(one, 0, 0, w, section, 0, int64_t(i) * section);
    for (uint32_t ly = 10; ly + 12 < section; ly += 40)
      for (uint32_t b = 0; b < 4; ++b)
        for (uint32_t y = 0; y < 8; ++y)
          for (uint32_t x = 0; x < 4 + ((i >> b) & 1) * 6; ++x) {
            uint8_t* px = p.row(i * section + ly + y) + size_t(w - 70 + b * 14 + x) * 4;
            px[0] = px[1] = px[2] = 30;
          }
  }
  return p;
}

// A hand on the wheel over a page of look-alike sections, 16 notches down and 16 back up,
// through the windowed worker with the real stitcher. Going back over what was captured
// adds nothing; a page turned faster than frames can follow ends where it was last
// followed, with a note that says so; never a row out of place.
TEST(ManualScroll, ScrollingBackOverLookAlikeSectionsAddsNothing) {
  struct Case {
    const char* what;
    uint32_t notch_ms;  // between two notches
    int32_t per_notch;  // notches each time
    uint32_t turn_ms;   // the hand rests at the furthest point
    bool followed;      // frames can follow the hand all the way
  };
  const Case cases[] = {
      {"a notch every 50 ms, straight back", 50, 1, 0, true},
      {"a notch every 50 ms, a rest at the turn", 50, 1, 400, true},
      {"a notch every 30 ms: nine tenths of the frame between grabs", 30, 1, 300, false},
      {"two notches every 50 ms: faster than frames", 50, 2, 300, false},
  };
  const Rect view{100, 80, 480, 400};
  const Picture page = lookalike_page(view.w, 560, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSim io(page, view, [](platform::sim::SimConfig& sc) { sc.px_per_notch_v = 120; });
    FakeApp app;
    Control control = std::make_shared<std::atomic<uint8_t>>(0);
    io.user_move_pointer({300, 300});
    const uint64_t t0 = 1000;
    const int notches = 16 / c.per_notch;
    for (int i = 0; i < notches; ++i) {
      io.at_ms(t0 + c.notch_ms * uint64_t(i), [&io, &c] { io.user_wheel(-c.per_notch, 0); });
      io.at_ms(t0 + c.notch_ms * uint64_t(notches + i) + c.turn_ms, [&io, &c] { io.user_wheel(c.per_notch, 0); });
    }
    io.at_ms(t0 + c.notch_ms * uint64_t(2 * notches) + c.turn_ms + 1000,
             [&control] { control->store(kControlFinish); });
    scroll_worker(io, make_stitcher, WorkerInput{&app, cfg_of(false), {}, control, view});

    ASSERT_TRUE(app.result);
    const Picture& got = *app.result;
    const uint32_t furthest = 16 * 120 + view.h;
    ASSERT_EQ(got.w, view.w);
    ASSERT_LE(got.h, furthest);
    EXPECT_TRUE(got.bytes == page.crop(0, 0, view.w, got.h).bytes) << "rows out of place in " << got.h << " rows";
    const bool noted =
        app.ends() == std::vector<std::pair<std::string, std::string>>{{"capture-note", json_quote(kNoteManualLost)}};
    if (c.followed) {
      EXPECT_EQ(got.h, furthest);
      EXPECT_TRUE(app.ends().empty());
    } else {
      EXPECT_TRUE(got.h == furthest || noted) << got.h << " rows and no word of where it stopped";
    }
  }
}

}  // namespace
}  // namespace tb::scroll
