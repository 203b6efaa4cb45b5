// The camera session through the real commands: sweeps over a generated page.
#include <gtest/gtest.h>

#include "camera/service.h"
#include "runtime/codec_bridge.h"
#include "fakes.h"
#include "synthetic_page.h"

using namespace tb;
using namespace tb::ipc;
using namespace tb::ipc::testing;
using namespace tb::commands::testing;
using namespace tb::runtime;
using stitch2d::Picture;

namespace {

// Built on the first call and shared by the tests that follow, so the page is generated once. It
// must stay unchanged, because expected pictures are cropped from it as well.
const Picture& page() {
  static const Picture p = stitch2d::testing::make_page({1000, 3000, 7, 2});
  return p;
}

// The corner is given in page coordinates, so the offsets a report should show are differences
// between corners: views at (100, 200) and then (0, 500) give dx -100 and dy 300.
std::string frame_at(uint32_t x, uint32_t y, uint32_t w = 640, uint32_t h = 480) {
  return encode_png(stitch2d::testing::view_of(page(), x, y, w, h));
}

// A small generator whose state wraps at 32 bits, so one seed gives the same picture on every run.
// The fourth byte of each pixel keeps the value it has in a white picture.
std::string noise(uint32_t w, uint32_t h, uint32_t seed) {
  Picture p = Picture::white(w, h);
  for (size_t i = 0; i < p.bytes.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    if (i % 4 != 3) p.bytes[i] = uint8_t(seed >> 16);
  }
  return encode_png(p);
}

// Puts the real service behind the dispatcher the base fixture sets up. The service holds no
// frames itself: push_frame works on the session passed to it.
struct CameraTest : DispatcherTest {
  camera::Service service;
  void SetUp() override {
    DispatcherTest::SetUp();
    services.camera = &service;
  }
  Reply frame(std::string bytes) { return call_bytes("cam_frame", std::move(bytes)); }
};

}  // namespace

// One session runs through the steps in order, so each report builds on those before it. Small,
// still and lost frames leave x, y and the frame count alone; dx and dy count from the last placed
// tile. That is why the view at row 500 reports dy 300, from row 200 and not from the small move
// to 240.
TEST_F(CameraTest, ReportsOfASweep) {
  struct Step {
    const char* what;
    std::string bytes;
    const char* report;
  } steps[] = {
      {"first", frame_at(100, 0), R"({"push":"first","x":0,"y":0,"dx":0,"dy":0,"frames":1,"w":640,"h":480})"},
      {"200 down", frame_at(100, 200), R"({"push":"kept","x":0,"y":200,"dx":0,"dy":200,"frames":2,"w":640,"h":680})"},
      {"the same again", frame_at(100, 200),
       R"({"push":"still","x":0,"y":200,"dx":0,"dy":0,"frames":2,"w":640,"h":680})"},
      {"a little further", frame_at(100, 240),
       R"({"push":"small","x":0,"y":200,"dx":0,"dy":40,"frames":2,"w":640,"h":680})"},
      {"nothing alike", noise(640, 480, 3),
       R"({"push":"lost","x":0,"y":200,"dx":0,"dy":0,"frames":2,"w":640,"h":680})"},
      {"down and left", frame_at(0, 500),
       R"({"push":"kept","x":-100,"y":500,"dx":-100,"dy":300,"frames":3,"w":740,"h":980})"},
      {"back up", frame_at(0, 100), R"({"push":"kept","x":-100,"y":100,"dx":0,"dy":-400,"frames":4,"w":740,"h":980})"},
  };
  ASSERT_EQ(call("cam_begin", R"({"mode":"camera"})"), Reply::null());
  for (Step& s : steps) {
    SCOPED_TRACE(s.what);
    // The whole text is compared, so this also pins the names and order of the fields to_json
    // writes.
    EXPECT_EQ(frame(std::move(s.bytes)), ok(s.report));
  }
}

// The first frame's corner stays the origin, so x and y may go below zero while the area grows:
// from -150 to 640 is 790 wide, from -200 to 480 is 680 high.
TEST_F(CameraTest, MovingUpOrLeftGivesNegativeCorners) {
  ASSERT_EQ(call("cam_begin", R"({"mode":"camera"})"), Reply::null());
  EXPECT_EQ(frame(frame_at(300, 1000)).text,
            R"({"push":"first","x":0,"y":0,"dx":0,"dy":0,"frames":1,"w":640,"h":480})");
  EXPECT_EQ(frame(frame_at(150, 800)).text,
            R"({"push":"kept","x":-150,"y":-200,"dx":-150,"dy":-200,"frames":2,"w":790,"h":680})");
}

TEST_F(CameraTest, SettingsByMode) {
  // A 40-pixel move is small for the camera settings; the photo settings have no small moves.
  struct Case {
    const char* mode;
    const char* push;
  } cases[] = {{"photos", "kept"}, {"camera", "small"}, {"", "small"}, {"Photos", "small"}, {"photos ", "small"}};
  // Each pass begins a new session over the one the previous pass left open. Only the exact text
  // "photos" selects the photo settings; another case, a trailing space or an empty mode behaves
  // like "camera".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(call("cam_begin", std::string(R"({"mode":")") + c.mode + "\"}"), Reply::null());
    ASSERT_TRUE(frame(frame_at(100, 0)).ok());
    const Reply r = frame(frame_at(100, 40));
    EXPECT_NE(r.text.find(std::string("\"push\":\"") + c.push + "\""), std::string::npos) << r.text;
  }
}

TEST_F(CameraTest, StateTable) {
  const std::string good = frame_at(0, 0);
  // Empty slot.
  EXPECT_EQ(frame("not a picture").text.rfind("could not read the picture: ", 0), 0u);
  // The unreadable body above got the decoding error although no session was open, so a body is
  // decoded before the session is looked for; a good picture gets as far as this error.
  EXPECT_EQ(frame(good), err("no camera session"));
  EXPECT_EQ(call("cam_finish"), err("no camera session"));
  EXPECT_EQ(call("cam_cancel"), Reply::null());
  EXPECT_EQ(call("cam_cancel"), Reply::null());
  EXPECT_EQ(call("cam_begin", "{}").ok(), false);  // no mode: no session either
  EXPECT_EQ(frame(good), err("no camera session"));
  // Open session.
  ASSERT_EQ(call("cam_begin", R"({"mode":"camera"})"), Reply::null());
  // Finishing takes the session out of the slot even when it fails, so the second call finds none.
  EXPECT_EQ(call("cam_finish"), err("nothing was captured"));
  EXPECT_EQ(call("cam_finish"), err("no camera session"));
  ASSERT_EQ(call("cam_begin", R"({"mode":"camera"})"), Reply::null());
  EXPECT_TRUE(frame(good).ok());
  // A mode of the wrong type is refused before the slot is touched: the next frame counts as the
  // second one.
  EXPECT_EQ(call("cam_begin", R"({"mode":7})").ok(), false);  // the running session stays
  EXPECT_NE(frame(frame_at(0, 200)).text.find("\"frames\":2"), std::string::npos);
  ASSERT_EQ(call("cam_begin", R"({"mode":"camera"})"), Reply::null());  // drops both frames
  EXPECT_NE(frame(good).text.find("\"push\":\"first\""), std::string::npos);
  EXPECT_EQ(call("cam_cancel"), Reply::null());
  EXPECT_EQ(frame(good), err("no camera session"));
  // No finish above succeeded, so nothing may have been stored or announced.
  EXPECT_EQ(stored(), 0u);
  for (const FakeShell::Event& e : shell.events) EXPECT_NE(e.name, "stitch-done");
}

TEST_F(CameraTest, FinishComposesAnnouncesAndEmptiesTheSlot) {
  ASSERT_EQ(call("cam_begin", R"({"mode":"camera"})"), Reply::null());
  ASSERT_TRUE(frame(frame_at(100, 0)).ok());
  ASSERT_TRUE(frame(frame_at(100, 200)).ok());
  // The last frame was a small move: it becomes the final tile.
  ASSERT_NE(frame(frame_at(100, 260)).text.find("\"push\":\"small\""), std::string::npos);
  const Reply r = call("cam_finish");
  ASSERT_TRUE(r.ok()) << r.text;
  // A prefix check, which leaves the rest of the record open. The height is 260 + 480 = 740:
  // finish flushes the pending small move into a tile before composing.
  EXPECT_EQ(r.text.rfind(R"({"id":1,"w":640,"h":740,"source":"camera")", 0), 0u) << r.text;
  const auto done = std::find_if(shell.events.begin(), shell.events.end(),
                                 [](const FakeShell::Event& e) { return e.name == "stitch-done"; });
  ASSERT_NE(done, shell.events.end());
  EXPECT_EQ(done->target, "*");
  EXPECT_EQ(done->payload, "1");
  EXPECT_EQ(call("cam_finish"), err("no camera session"));
  // The composed picture is the page where the frames lay.
  const stitch2d::PictureRef pic = state.results.with([](state::ResultMap& m) { return m.at(1); });
  EXPECT_TRUE(stitch2d::testing::same_pixels(*pic, page().crop(100, 0, 640, 740)));
}

// Fitting 300 x 600 into 640 x 480 scales by 0.8 to 240 x 480, far from 640 wide, so
// to_frame_scale keeps the picture at its own size.
TEST_F(CameraTest, AFrameOfAnotherShapeKeepsItsAspect) {
  ASSERT_EQ(call("cam_begin", R"({"mode":"camera"})"), Reply::null());
  ASSERT_TRUE(frame(frame_at(0, 0)).ok());
  const Reply r = frame(frame_at(0, 0, 300, 600));  // portrait after landscape
  ASSERT_TRUE(r.ok()) << r.text;
  EXPECT_NE(r.text.find("\"w\":640"), std::string::npos) << r.text;  // still in first-frame pixels
  ASSERT_TRUE(call("cam_finish").ok());
}

TEST_F(CameraTest, FramesOfAnotherSizeJoinWithoutFiller) {
  // Two crops of one page, the second 10 columns narrower: the picture shows the page
  // wherever either crop does, and white only where neither does.
  for (const char* mode : {"photos", "camera"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(call("cam_begin", std::string(R"({"mode":")") + mode + "\"}"), Reply::null());
    EXPECT_EQ(frame(frame_at(100, 0, 800, 600)).text,
              R"({"push":"first","x":0,"y":0,"dx":0,"dy":0,"frames":1,"w":800,"h":600})");
    EXPECT_EQ(frame(frame_at(105, 300, 790, 600)).text,
              R"({"push":"kept","x":5,"y":300,"dx":5,"dy":300,"frames":2,"w":800,"h":900})");
    const Reply r = call("cam_finish");
    ASSERT_TRUE(r.ok()) << r.text;
    Picture want = Picture::white(800, 900);
    // Both crops come from the same page, so their overlap is identical and the order of the two
    // copies does not matter. White remains only beside the second crop below row 600: columns 0
    // to 4 and 795 to 799.
    want.blit(page(), 100, 0, 800, 600, 0, 0);
    want.blit(page(), 105, 300, 790, 600, 5, 300);
    // Skips the six characters before the number in {"id":1,...}. The id is read from the answer
    // because the second pass stores another result.
    const uint32_t id = uint32_t(std::stoul(r.text.substr(6)));
    const stitch2d::PictureRef pic = state.results.with([&](state::ResultMap& m) { return m.at(id); });
    EXPECT_TRUE(stitch2d::testing::same_pixels(*pic, want));
  }
}

TEST_F(CameraTest, TheStitchedAreaIsBounded) {
  // Tall narrow frames reach the limit in a few steps.
  const Picture tall = stitch2d::testing::make_page({200, 34000, 11, 2});
  ASSERT_EQ(call("cam_begin", R"({"mode":"camera"})"), Reply::null());
  Reply last;
  uint32_t y = 0;
  // Frames overlap by half their height. The page is taller than the limit, so the loop should end
  // by a refusal and not by running out of page.
  for (; y + 3000 <= tall.h; y += 1500) {
    last = frame(encode_png(stitch2d::testing::view_of(tall, 0, y, 200, 3000)));
    if (!last.ok()) break;
    // A lost frame would not extend the area, and the row of the refusal checked below would no
    // longer follow from the steps.
    ASSERT_EQ(last.text.find("\"lost\""), std::string::npos) << y;
  }
  ASSERT_EQ(last, err(camera::kTooLarge));
  EXPECT_EQ(y, 27000u);  // the frame reaching 30,000 rows was refused
  // The session goes on and finishes with what it holds.
  const Reply r = call("cam_finish");
  ASSERT_TRUE(r.ok()) << r.text;
  EXPECT_NE(r.text.find("\"h\":28500"), std::string::npos) << r.text;
  // A small move held back must fit at its own size, which may be taller than the frames'.
  ASSERT_EQ(call("cam_begin", R"({"mode":"camera"})"), Reply::null());
  // Rebuilds the same run up to the last frame that fits: 25,500 + 3,000 = 28,500 rows.
  for (y = 0; y <= 25500; y += 1500)
    ASSERT_EQ(frame(encode_png(stitch2d::testing::view_of(tall, 0, y, 200, 3000))).text.find("\"lost\""),
              std::string::npos);
  // At 4,000 rows this frame would end at 30,100, past 29,999; at the 3,000 rows of the others it
  // would end at 29,100 and fit. The refusal drops the pending move, so finishing gives 28,500
  // again.
  EXPECT_EQ(frame(encode_png(stitch2d::testing::view_of(tall, 0, 26100, 200, 4000))), err(camera::kTooLarge));
  const Reply held = call("cam_finish");
  ASSERT_TRUE(held.ok()) << held.text;
  EXPECT_NE(held.text.find("\"h\":28500"), std::string::npos) << held.text;
  // A first frame beyond the limit on its own.
  ASSERT_EQ(call("cam_begin", R"({"mode":"camera"})"), Reply::null());
  // Refused by its longer side alone, before the session takes its frame size from it.
  EXPECT_EQ(frame(encode_png(Picture::white(30000, 2))), err(camera::kTooLarge));
}
