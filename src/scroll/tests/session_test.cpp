/*
 * Checks the building blocks of a scroll run one at a time: frame hashing, direction codes, stop
 * tests, joining within limits, progress output and waiting for a still frame. Fixture wires a
 * session to a simulated 200 x 100 view of a 200 x 600 page and keeps a pointer to the session's
 * mosaic, so a test can place tiles or script outcomes behind the session's back. Time is the
 * simulator's clock, which makes intervals and grab counts exact.
 */
#include "scroll/session.h"

#include <gtest/gtest.h>

#include <limits>

#include "sim_page.h"

namespace tb::scroll {
namespace {

using test::CoordMosaic;
using test::RecordingSim;

// Stands in for the window side: it stores events in order as name and payload, reports the bar as
// opened and discards a finished picture.
struct RecordingApp : AppLink {
  std::vector<std::pair<std::string, std::string>> events;
  void emit(const std::string& n, const std::string& p) override { events.push_back({n, p}); }
  bool open_bar(const Rect&) override { return true; }
  void close_bar() override {}
  void finish_capture(Picture, const std::string&) override {}
  void restore_windows() override {}
};

// The session is declared last and so destroyed first, while io and lines still exist. Its line
// callback captures this, so a Fixture must not be copied or moved.
struct Fixture {
  RecordingSim io{test::coord_doc(200, 600), {10, 20, 200, 100}};
  std::vector<std::string> lines;
  CoordMosaic* mosaic = nullptr;
  ScrollSession s;

  explicit Fixture(const ScrollCfg& cfg = {}, AppLink* app = nullptr) { init(cfg, app); }
  explicit Fixture(const RecordingSim::Tweak& tweak) : io(test::coord_doc(200, 600), {10, 20, 200, 100}, tweak) {
    init({}, nullptr);
  }
  void init(const ScrollCfg& cfg, AppLink* app) {
    auto m = std::make_unique<CoordMosaic>();
    // The session takes ownership of the mosaic below; this raw pointer is valid for as long as s
    // holds it.
    mosaic = m.get();
    s = make_session(io, app, cfg, std::move(m), std::make_shared<std::atomic<uint8_t>>(0), {10, 20, 200, 100},
                     [this](const std::string& l) { lines.push_back(l); });
  }
};

TEST(FrameHash, SamplesEveryRow61stByteFromItsOwnStart) {
  Picture empty;
  // With no bytes to mix in, the hash is its starting value.
  EXPECT_EQ(frame_hash(empty), 0x14650FB0739D0383ull);

  // The index runs on through the whole buffer: restarting in each of the four 32-byte rows would
  // give four samples, and the loop below mixes in three.
  Picture p = Picture::white(8, 4);  // 128 bytes: indices 0, 61, 122 are sampled
  uint64_t h = 0x14650FB0739D0383ull;
  for (int i = 0; i < 3; ++i) h = (h ^ 255u) * 0x100000001B3ull;
  EXPECT_EQ(frame_hash(p), h);

  Picture q = p;
  q.bytes[60] = 0;  // not sampled
  EXPECT_EQ(frame_hash(q), frame_hash(p));
  q.bytes[61] = 0;
  EXPECT_NE(frame_hash(q), frame_hash(p));
}

TEST(Direction, WheelSignsAndStitcherCodes) {
  struct Case {
    Direction d;
    const char* text;
    uint8_t code;
    std::pair<int32_t, int32_t> wheel;
  };
  // The wheel pair is vertical first, then horizontal, with up and right positive. The stitcher
  // codes have their own order, down 1, up 2, right 3, left 4, so they cannot be taken from the
  // order of this table.
  const Case cases[] = {
      {Direction::Up, "Up", 2, {3, 0}},
      {Direction::Down, "Down", 1, {-3, 0}},
      {Direction::Left, "Left", 4, {0, -3}},
      {Direction::Right, "Right", 3, {0, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(direction_text(c.d), c.text);
    EXPECT_EQ(direction_code(c.d), c.code);
    EXPECT_EQ(wheel_step(c.d, 3), c.wheel);
  }
}

TEST(CheckStop, ControlFirstThenKeysThenSize) {
  struct Case {
    uint8_t control;
    bool esc, enter;
    uint32_t max_side;
    std::optional<ScrollEnd> want;
  };
  // One tile of 200 x 100: the joined picture's longer side is 200.
  const Case cases[] = {
      {0, false, false, 30000, std::nullopt},
      {2, true, false, 30000, ScrollEnd::cancelled()},
      {1, true, true, 30000, ScrollEnd::done()},
      {0, true, false, 30000, ScrollEnd::done()},
      {0, false, true, 30000, ScrollEnd::done()},
      {0, false, false, 0, ScrollEnd::done("Stopped at the 0 px size limit")},
      {0, false, false, 200, ScrollEnd::done("Stopped at the 200 px size limit")},
      {0, false, false, 201, std::nullopt},
  };
  for (const Case& c : cases) {
    ScrollCfg cfg;
    cfg.max_side = c.max_side;
    Fixture f(cfg);
    f.mosaic->add_tile(0, 0, 200, 100);
    f.s.control->store(c.control);
    if (c.esc) f.io.user_press_key(Key::Escape);
    if (c.enter) f.io.user_press_key(Key::Enter);
    EXPECT_EQ(check_stop(f.s), c.want) << int(c.control) << c.esc << c.enter << c.max_side;
  }
}

TEST(CheckStop, TheJoinedPicturesByteLimitStopsARunBeforeEitherSideReachesMaxSide) {
  // 2^31 bytes are 23,170 px square: a run scrolling down and right passes it long before 30,000.
  struct Case {
    uint32_t side;
    bool stops;
  };
  // At four bytes a pixel, 23170 squared takes 2,147,395,600 bytes, just under 2^31 =
  // 2,147,483,648, and 23171 squared takes 2,147,580,964, just over. Two small tiles in opposite
  // corners span that area without allocating it.
  for (const Case c : {Case{23170, false}, Case{23171, true}}) {
    Fixture f;
    f.mosaic->add_tile(0, 0, 100, 100);
    f.mosaic->add_tile(c.side - 100, c.side - 100, 100, 100);
    EXPECT_EQ(check_stop(f.s), c.stops ? std::optional(ScrollEnd::done(kNoteCanvasLimit)) : std::nullopt) << c.side;
  }
}

TEST(ComposeWhatFits, WithdrawsTheLastTilesUntilTheJoinedPictureFits) {
  // Joins up to two tiles; more are past the byte limit.
  struct TwoTileMosaic : CoordMosaic {
    Composed compose() const override {
      if (tile_count() > 2) return Composed{{}, stitch2d::ComposeError::CanvasTooLarge};
      return CoordMosaic::compose();
    }
  } m;
  // Four tiles of 100 px are stacked, and joining fails at four and at three. Two are withdrawn
  // from the mosaic itself, which leaves 200 px.
  for (int64_t i = 0; i < 4; ++i) m.add_tile(0, i * 100, 200, 100);
  const Composed joined = compose_what_fits(m, 30000);
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(m.tile_count(), 2u);
  EXPECT_EQ(joined.picture.h, 200u);
}

TEST(ComposeWhatFits, ThePictureEndsAtTheLongerSideLimit) {
  // Frames of 300 x 500 over a 2000 x 2000 document; the picture is cut at the end its
  // last frame lies toward, so the frames placed first stay whole.
  const Picture doc = test::coord_doc(2000, 2000);
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> frames;  // top-left corners on the document
    uint32_t max_side;
    // For the upward case the frames span y = 900 to 2000, which is 1100 px; the limit of 1000
    // removes the top 100, so the picture starts at 1000. Leftwards, 1300 to 2000 is cut to start
    // at 1400 in the same way. The limit holds for both sides, hence 1 x 1 for a limit of 0.
    Rect want;  // the part of the document the picture shows
  } cases[] = {
      {"down past the limit", {{0, 0}, {0, 300}, {0, 600}}, 1000, {0, 0, 300, 1000}},
      {"down to the limit exactly", {{0, 0}, {0, 300}, {0, 500}}, 1000, {0, 0, 300, 1000}},
      {"down within it", {{0, 0}, {0, 300}}, 1000, {0, 0, 300, 800}},
      {"up past the limit", {{0, 1500}, {0, 1200}, {0, 900}}, 1000, {0, 1000, 300, 1000}},
      {"right past the limit", {{0, 0}, {200, 0}, {400, 0}, {600, 0}}, 800, {0, 0, 800, 500}},
      {"left past the limit", {{1700, 0}, {1500, 0}, {1300, 0}}, 600, {1400, 0, 600, 500}},
      {"a limit of 0 keeps a pixel", {{0, 0}, {0, 300}}, 0, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CoordMosaic m;
    // A lost frame would add no tile and make the expected area wrong, so the case ends here if
    // one is lost.
    for (const auto& [x, y] : c.frames) ASSERT_NE(m.push(doc.crop(x, y, 300, 500), 0).kind, Outcome::Kind::Lost);
    const Composed joined = compose_what_fits(m, c.max_side);
    ASSERT_TRUE(joined.ok());
    EXPECT_EQ(joined.picture.w, uint32_t(c.want.w));
    EXPECT_EQ(joined.picture.h, uint32_t(c.want.h));
    EXPECT_TRUE(joined.picture.bytes == doc.crop(c.want.x, c.want.y, c.want.w, c.want.h).bytes);
  }
}

TEST(CheckStop, KeyPressIsLatchedOnce) {
  Fixture f;
  f.io.user_press_key(Key::Escape);
  EXPECT_EQ(check_stop(f.s), ScrollEnd::done());
  // The first check used up the key press, so a caller has to act on that result; asking again
  // finds nothing.
  EXPECT_EQ(check_stop(f.s), std::nullopt);
}

TEST(JoinedSize, CountsTilesLeftAndAboveTheFirst) {
  CoordMosaic m;
  EXPECT_EQ(joined_size(m).w, 0);
  m.add_tile(0, 0, 200, 100);
  m.add_tile(-50, -300, 200, 100);
  m.add_tile(30, 250, 200, 100);
  const JoinedSize j = joined_size(m);
  // The tiles span x from -50 to 230 and y from -300 to 350, giving 280 x 650.
  EXPECT_EQ(j.w, 280);
  EXPECT_EQ(j.h, 650);
}

TEST(Progress, CommandLineLineIsThrottledUnlessForced) {
  Fixture f;
  f.s.msg = "hello";
  f.s.prefix = "Grid 1 of 2 \u00b7 ";
  emit_scroll_progress(f.s, false);  // built just now: dropped
  EXPECT_TRUE(f.lines.empty());
  emit_scroll_progress(f.s, true);
  ASSERT_EQ(f.lines.size(), 1u);
  EXPECT_EQ(f.lines[0], "frames 0 \u00b7 0 x 0 \u00b7 err 0.00 \u00b7 Grid 1 of 2 \u00b7 hello");
  // The interval is 150 ms: at 149 the line is dropped, and one more millisecond lets it out.
  sleep_ms(f.io, 149);
  emit_scroll_progress(f.s, false);
  EXPECT_EQ(f.lines.size(), 1u);
  sleep_ms(f.io, 1);
  emit_scroll_progress(f.s, false);
  EXPECT_EQ(f.lines.size(), 2u);
  emit_scroll_progress(f.s, true);  // forced always goes out and restarts the interval
  EXPECT_EQ(f.lines.size(), 3u);
  sleep_ms(f.io, 100);
  emit_scroll_progress(f.s, false);
  EXPECT_EQ(f.lines.size(), 3u);
}

TEST(Progress, LostErrorPrintsInfAndSizesIncludeNegativeTiles) {
  Fixture f;
  // The second push is lost and adds no tile, but sets the error to infinity. The tile added by
  // hand makes two, spanning x from -10 to 200 and y from -40 to 100.
  f.mosaic->script[1] = {Outcome::Kind::Lost, std::nullopt};
  f.mosaic->push(f.io.grab_rect(f.s.rect).picture, 0);
  f.mosaic->push(f.io.grab_rect(f.s.rect).picture, 0);
  f.mosaic->add_tile(-10, -40, 200, 100);
  emit_scroll_progress(f.s, true);
  ASSERT_EQ(f.lines.size(), 1u);
  EXPECT_EQ(f.lines[0], "frames 2 \u00b7 210 x 140 \u00b7 err inf \u00b7 ");
}

TEST(Progress, WindowedRunEmitsTheEventNeverTheLine) {
  RecordingApp app;
  ScrollCfg cfg;
  cfg.auto_scroll = false;
  Fixture f(cfg, &app);
  f.mosaic->add_tile(0, 0, 200, 100);
  f.s.msg = "say \"hi\"\n";
  emit_scroll_progress(f.s, true);
  EXPECT_TRUE(f.lines.empty());
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "scroll-progress");
  // The frame count comes from tiles, since nothing was pushed here. Quotes and the newline in the
  // message must be escaped for the payload to stay valid JSON.
  EXPECT_EQ(app.events[0].second, "{\"frames\":1,\"w\":200,\"h\":100,\"msg\":\"say \\\"hi\\\"\\n\",\"auto\":false}");
}

TEST(GrabStableFrame, StillPageAnimationAndFailures) {
  {
    Fixture f;
    const uint64_t t0 = f.io.now();
    StableGrab g = grab_stable_frame(f.s);
    ASSERT_TRUE(g.picture);
    // Two equal grabs 110 ms apart are the least that can show the page is still.
    EXPECT_EQ(f.io.state().grabs, 2u);
    EXPECT_EQ(f.io.now() - t0, 110u);
  }
  {
    Fixture f([](platform::sim::SimConfig& c) { c.animation = 8; });
    const uint64_t t0 = f.io.now();
    StableGrab g = grab_stable_frame(f.s);
    ASSERT_TRUE(g.picture);
    // An animated page never gives two equal grabs, so waiting is bounded: after 17 grabs and 16
    // waits a picture is returned anyway.
    EXPECT_EQ(f.io.state().grabs, 17u);
    EXPECT_EQ(f.io.now() - t0, 16u * 110u);
  }
  // 0 makes the first grab fail and 1 the comparison grab; either way no picture is returned.
  for (uint32_t fail_at : {0u, 1u}) {
    Fixture f;
    f.io.fail_grabs_after(fail_at);
    StableGrab g = grab_stable_frame(f.s);
    EXPECT_FALSE(g.picture);
    EXPECT_EQ(g.failure, ScrollEnd::failed("screen copy failed"));
  }
}

TEST(GrabStableFrame, WaitsForASmoothScrollToSettle) {
  Fixture f([](platform::sim::SimConfig& c) { c.smooth_ms = 200; });
  f.io.move_pointer({50, 50});
  f.io.send_wheel(-3, 0);
  StableGrab g = grab_stable_frame(f.s);
  ASSERT_TRUE(g.picture);
  // Three notches of 100 px end at y = 300; a smaller value would mean the frame was taken in
  // mid-scroll.
  EXPECT_EQ(test::decode_coord(*g.picture).y, 300);
}

}  // namespace
}  // namespace tb::scroll
