/*
 * Drives the capture commands through the dispatcher against a fake shell and a fake capture
 * service. A test puts a session into the shared state, sends a command as JSON, then checks the
 * reply, the shell calls and events, the stored results and what the fake service was given. The
 * small frozen screen sits away from the screen's origin, so a mix-up of screen and picture
 * coordinates shows. The shell's take_ functions are also used to drop earlier records before the
 * next check.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "commands/selection.h"

namespace tb::commands::testing {

using ipc::testing::FakeShell;

using ipc::Reply;
namespace {

using Event = FakeShell::Event;

// A 10 x 8 frozen screen at (100, 50) whose pixel (x, y) has red x and green y.
state::CaptureSession session_of(const std::string& kind) {
  stitch2d::Picture p = stitch2d::Picture::white(10, 8);
  for (uint32_t y = 0; y < p.h; ++y)
    for (uint32_t x = 0; x < p.w; ++x) {
      // Four bytes per pixel; the colour records the position, so a cropped picture shows where it
      // was cut from.
      p.row(y)[size_t(x) * 4] = uint8_t(x);
      p.row(y)[size_t(x) * 4 + 1] = uint8_t(y);
    }
  state::CaptureSession s;
  s.frozen = std::make_shared<const stitch2d::Picture>(std::move(p));
  s.kind = kind;
  s.origin = {100, 50, 10, 8};
  // The quotes in the title test JSON escaping, and the two parts test a window made of several
  // rectangles.
  s.windows.push_back({"Editor \"1\"", {{101, 51, 4, 3}, {105, 51, 2, 2}}, {100, 50, 8, 6}});
  // An empty title, no parts and a negative position must also come through unchanged.
  s.windows.push_back({"", {}, {-5, 0, 3, 3}});
  return s;
}

struct CaptureTest : DispatcherTest {
  void SetUp() override {
    DispatcherTest::SetUp();
    // The fake is plugged in after the base set-up and before the test body sends its first
    // command.
    services.capture = &capture;
  }
  void start(const std::string& kind) {
    state.capture.with([&](auto& s) { s = session_of(kind); });
  }
  bool session_left() {
    return state.capture.with([](auto& s) { return s.has_value(); });
  }
  stitch2d::PictureRef result(uint32_t id) {
    // Null for an unknown id, so a test can assert on the pointer.
    return state.results.with([&](state::ResultMap& m) { return m.count(id) ? m[id] : nullptr; });
  }
};

TEST_F(CaptureTest, OverlayInfo) {
  EXPECT_EQ(call("overlay_info"), err("no capture in progress"));
  start("region");
  // Compared as exact text, so key order counts: origin is written x, y, w, h, while the keys
  // within each window are in alphabetical order.
  const std::string want =
      "{\"origin\":{\"x\":100,\"y\":50,\"w\":10,\"h\":8},\"kind\":\"region\",\"windows\":["
      "{\"parts\":[{\"h\":3,\"w\":4,\"x\":101,\"y\":51},{\"h\":2,\"w\":2,\"x\":105,\"y\":51}],"
      "\"r\":{\"h\":6,\"w\":8,\"x\":100,\"y\":50},\"title\":\"Editor \\\"1\\\"\"},"
      "{\"parts\":[],\"r\":{\"h\":3,\"w\":3,\"x\":-5,\"y\":0},\"title\":\"\"}],\"cursor\":[5,6]}";
  EXPECT_EQ(call("overlay_info"), ok(want));
  capture.pointer.reset();
  // Replaces the six characters "[5,6]}" at the end: without a pointer position the cursor is
  // reported as [0,0].
  const std::string no_pointer = want.substr(0, want.size() - 6) + "[0,0]}";
  EXPECT_EQ(call("overlay_info"), ok(no_pointer));
  // Asking for the info leaves the session in place for the overlay_done that follows.
  EXPECT_TRUE(session_left());
}

// An overlay made before the grab asks before the session exists: the service holds the
// answer until the worker has stored it.
TEST_F(CaptureTest, OverlayInfoWaitsForTheSessionOfItsWindow) {
  // The hook stands for the worker storing the session during the wait, and does so for one window
  // only. The call from overlay-2 therefore still finds none.
  capture.on_await = [&](const std::string& window) {
    if (window == "overlay-3") start("region");
  };
  EXPECT_EQ(call("overlay_info", "{}", "overlay-2"), err("no capture in progress"));
  const Reply got = call("overlay_info", "{}", "overlay-3");
  EXPECT_NE(got, err("no capture in progress"));
  // The answer after waiting is the same as one asked when the session already exists.
  EXPECT_EQ(got, call("overlay_info"));
}

TEST_F(CaptureTest, OverlayDoneCutsTheFrozenScreen) {
  start("region");
  EXPECT_EQ(call("overlay_done", "{\"rect\":{\"x\":102,\"y\":53,\"w\":3,\"h\":2}}", "overlay-0"), ok("null"));
  // The command takes the session out of the state, so one capture cannot be finished twice.
  EXPECT_FALSE(session_left());
  EXPECT_EQ(shell.take_calls(), (std::vector<std::string>{"close overlay-0", "restore"}));
  // The library change is announced before the capture is ready, and the event carries the id the
  // picture is stored under.
  EXPECT_EQ(shell.take_events(),
            (std::vector<Event>{{"*", "library-changed", "null"},
                                {"*", "capture-ready", "{\"id\":1,\"w\":3,\"h\":2,\"source\":\"region\"}"}}));
  stitch2d::PictureRef pic = result(1);
  ASSERT_TRUE(pic);
  // Selection (102,53) less origin (100,50) is picture pixel (2,3), which becomes the first pixel
  // of the crop.
  EXPECT_EQ(pic->row(0)[0], 2);  // red = x
  EXPECT_EQ(pic->row(0)[1], 3);  // green = y
}

TEST_F(CaptureTest, OverlayDoneSelections) {
  struct Case {
    const char* rect;
    std::optional<std::pair<uint32_t, uint32_t>> size;  // none: cancelled
  };
  // The screen covers x from 100 to 110 and y from 50 to 58. For [90,52,12,5] the edges are 100
  // and 102, then 52 and 57, giving 2 x 5. The rows with extreme numbers would wrap round in
  // 32-bit sums.
  const Case cases[] = {
      {"[95,45,100,100]", std::make_pair(10u, 8u)},  // starts left/above: from the corner, to the edges
      {"[108,56,50,50]", std::make_pair(2u, 2u)},    // past the right and bottom edges
      {"[102,52,0,5]", std::nullopt},                // empty: a cancel, not a 1-pixel picture
      {"[102,52,5,-4]", std::nullopt},
      {"[90,52,12,5]", std::make_pair(2u, 5u)},  // starts left of the screen: the part on it
      {"[90,52,10,5]", std::nullopt},            // wholly left of the screen
      {"[110,52,5,5]", std::nullopt},            // starts on the right edge: nothing left
      {"[102,58,5,5]", std::nullopt},            // starts below the picture
      {"[2147483647,2147483647,2147483647,2147483647]", std::nullopt},
      {"[-2147483648,-2147483648,2147483647,2147483647]", std::nullopt},  // ends at -1
      {"null", std::nullopt},
  };
  // Only stored pictures use up an id, so it advances in the sized cases and not in the cancelled
  // ones.
  uint32_t next_id = 1;
  for (const Case& c : cases) {
    // Each overlay_done uses up the session, so every case needs a new one.
    start("region");
    shell.take_events();
    ASSERT_EQ(call("overlay_done", std::string("{\"rect\":") + c.rect + "}", "overlay-1"), ok("null")) << c.rect;
    const std::vector<Event> events = shell.take_events();
    ASSERT_FALSE(events.empty());
    // A cancel is still answered with null, not an error; only the event tells the two apart.
    if (!c.size) {
      EXPECT_EQ(events, (std::vector<Event>{{"*", "capture-cancelled", "null"}})) << c.rect;
      continue;
    }
    stitch2d::PictureRef pic = result(next_id++);
    ASSERT_TRUE(pic) << c.rect;
    EXPECT_EQ(std::make_pair(pic->w, pic->h), *c.size) << c.rect;
  }
  // Three of the cases have a size, and the cancelled ones must have stored nothing.
  EXPECT_EQ(stored(), 3u);
}

// Even with no session the overlay is closed and the windows come back, so the user is not left
// behind an overlay.
TEST_F(CaptureTest, OverlayDoneWithoutSessionCancels) {
  EXPECT_EQ(call("overlay_done", "{\"rect\":[1,2,3,4]}", "overlay-2"), ok("null"));
  EXPECT_EQ(shell.take_calls(), (std::vector<std::string>{"close overlay-2", "restore after cancel"}));
  EXPECT_EQ(shell.take_events(), (std::vector<Event>{{"*", "capture-cancelled", "null"}}));
}

TEST_F(CaptureTest, OverlayDoneOfAScrollCaptureStartsTheScrollWorker) {
  // A cancel left from an earlier run must not stop the new one: the signal has to be back to
  // running by the time the worker starts.
  state.scroll_signal->store(state::kScrollCancel);
  start("scroll");
  EXPECT_EQ(call("overlay_done", "{\"rect\":[101,51,5,5]}", "overlay-0"), ok("null"));
  EXPECT_EQ(capture.scroll_rect, (state::Rect{101, 51, 5, 5}));
  EXPECT_EQ(capture.signal_at_start, state::kScrollRunning);
  // The selection only starts the scroll run; overlay_done stores no picture of its own here.
  EXPECT_EQ(stored(), 0u);
  // Cut to the screen; off the screen it is a cancel.
  start("scroll");
  EXPECT_EQ(call("overlay_done", "{\"rect\":[90,40,2147483647,2147483647]}", "overlay-0"), ok("null"));
  // The left and top move in to (100,50) and the huge size is cut to the 10 x 8 screen.
  EXPECT_EQ(capture.scroll_rect, (state::Rect{100, 50, 10, 8}));
  // Emptied so that a rectangle from the run before cannot pass for a new start.
  capture.scroll_rect.reset();
  start("scroll");
  shell.take_events();
  EXPECT_EQ(call("overlay_done", "{\"rect\":[2147483647,51,5,5]}", "overlay-0"), ok("null"));
  EXPECT_FALSE(capture.scroll_rect);
  EXPECT_EQ(shell.take_events(), (std::vector<Event>{{"*", "capture-cancelled", "null"}}));
}

TEST_F(CaptureTest, OverlayGridsDone) {
  // A 200 x 100 frozen screen at the origin; the page (10,10)-(160,90).
  auto big = [&](std::optional<state::ScrollCfg> cfg) {
    state.capture.with([&](auto& s) {
      s = state::CaptureSession{};
      s->frozen = std::make_shared<const stitch2d::Picture>(stitch2d::Picture::white(200, 100));
      s->kind = "grids";
      s->origin = {0, 0, 200, 100};
      s->scroll = cfg;
    });
  };
  big(std::nullopt);
  // Page edges are 160 and 90. The first box is exactly 24 x 24 and stays; the second is 23 wide;
  // the third is cut to 10 x 30; the last lies outside the page.
  EXPECT_EQ(
      call("overlay_grids_done",
           "{\"page\":[10,10,150,80],\"grids\":[[10,10,24,24],[40,10,23,50],[150,60,40,40],[0,0,5,5]]}", "overlay-3"),
      ok("null"));
  EXPECT_EQ(capture.page_rect, (state::Rect{10, 10, 150, 80}));
  EXPECT_EQ(capture.page_size, std::make_pair(150u, 80u));
  EXPECT_EQ(capture.boxes, (std::vector<state::Rect>{{10, 10, 24, 24}}));
  // The session carried no scroll settings, so the defaults are used.
  EXPECT_EQ(capture.grids_cfg, default_grids_cfg());
  EXPECT_EQ(capture.signal_at_start, state::kScrollRunning);
  // Only the overlay is closed: the windows are not restored when a grids run starts.
  EXPECT_EQ(shell.take_calls(), std::vector<std::string>{"close overlay-3"});

  // A box half outside the page survives when the rest is 24 x 24.
  state::ScrollCfg mine;
  mine.grids_output = "pdf";
  big(mine);
  EXPECT_EQ(call("overlay_grids_done", "{\"page\":[10,10,150,80],\"grids\":[[130,70,60,60],[120,50,60,60]]}"),
            ok("null"));
  // The first box is cut to 30 x 20 and dropped, the second to 40 x 40 and kept.
  EXPECT_EQ(capture.boxes, (std::vector<state::Rect>{{120, 50, 40, 40}}));
  // Settings that came with the session are passed on whole, not mixed with the defaults.
  EXPECT_EQ(capture.grids_cfg, mine);

  // No box left: the page itself, cut to the screen, is the result.
  big(std::nullopt);
  shell.take_events();
  // On the 200 x 100 screen, x from 190 to 220 is cut at 200, leaving 10, and y from -5 to 495
  // leaves 0 to 100. The id is 1 because the grids runs above stored nothing.
  EXPECT_EQ(call("overlay_grids_done", "{\"page\":{\"x\":190,\"y\":-5,\"w\":30,\"h\":500},\"grids\":[]}"), ok("null"));
  EXPECT_EQ(shell.take_events(),
            (std::vector<Event>{{"*", "library-changed", "null"},
                                {"*", "capture-ready", "{\"id\":1,\"w\":10,\"h\":100,\"source\":\"grids\"}"}}));

  // No page, a page off the picture or an empty one: cancelled.
  for (const char* page : {"null", "[200,0,10,10]", "[20,20,0,30]", "[-40,0,40,10]"}) {
    // The box sent with each page is large enough by itself, so the cancel is due to the page
    // alone.
    big(std::nullopt);
    shell.take_calls();
    EXPECT_EQ(call("overlay_grids_done", std::string("{\"page\":") + page + ",\"grids\":[[0,0,50,50]]}", "overlay-4"),
              ok("null"));
    EXPECT_EQ(shell.take_calls(), (std::vector<std::string>{"close overlay-4", "restore after cancel"}));
    EXPECT_EQ(shell.take_events(), (std::vector<Event>{{"*", "capture-cancelled", "null"}}));
    EXPECT_FALSE(session_left());
  }
}

TEST_F(CaptureTest, BadGridsArgumentsLeaveTheSessionAndTheWindow) {
  start("grids");
  // "grids" is missing. Arguments are checked before the session is taken or the overlay closed,
  // so a bad call changes nothing and the page can try again.
  EXPECT_EQ(call("overlay_grids_done", "{\"page\":[1,2,3,4]}", "overlay-0").kind, Reply::Kind::Error);
  EXPECT_TRUE(session_left());
  EXPECT_TRUE(shell.take_calls().empty());
}

TEST_F(CaptureTest, ScrollControl) {
  struct Case {
    const char* action;
    uint8_t signal;
  };
  // Only the exact lower-case "cancel" cancels; other text, even an empty one, finishes the scroll
  // and keeps what it has.
  for (const Case& c : {Case{"cancel", state::kScrollCancel}, Case{"finish", state::kScrollFinish},
                        Case{"Cancel", state::kScrollFinish}, Case{"", state::kScrollFinish}}) {
    // Set back to running each time, so the value checked was stored by this case.
    state.scroll_signal->store(state::kScrollRunning);
    EXPECT_EQ(call("scroll_control", std::string("{\"action\":\"") + c.action + "\"}"), ok("null"));
    EXPECT_EQ(state.scroll_signal->load(), c.signal) << c.action;
  }
}

TEST_F(CaptureTest, BeginCapturePassesTheKindOn) {
  // The command does not check the kind: an unknown word reaches the capture service as it is.
  EXPECT_EQ(call("begin_capture", "{\"kind\":\"anything\"}"), ok("null"));
  EXPECT_EQ(capture.kinds, std::vector<std::string>{"anything"});
}

}  // namespace
}  // namespace tb::commands::testing
