// The command-line modes that see the screen, run as the built program under Xvfb.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "codec/codec.h"
#include "platform/types.h"
#include "platform/x11/tests/pattern.h"
#include "platform/x11/tests/x11_testing.h"

namespace tb::platform::x11::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An unset DISPLAY becomes an empty string, as std::string cannot be built from null.
std::string env_display() {
  const char* d = std::getenv("DISPLAY");
  return d ? d : "";
}

// The running helper program and the rectangles it reported, by window title.
struct Helper {
  std::unique_ptr<Child> child;
  std::map<std::string, Rect> windows;
};

// Starts the helper with the items as its arguments and reads its output: first "ready", then a
// line "window <title> <x> <y> <w> <h>" for each window. A failed expectation does not stop the
// test here; it goes on with whatever windows were read.
Helper start_helper(const std::vector<std::string>& items, const std::string& display = env_display()) {
  std::vector<std::string> argv{helper_path()};
  argv.insert(argv.end(), items.begin(), items.end());
  Helper h;
  h.child = std::make_unique<Child>(argv, std::map<std::string, std::string>{{"DISPLAY", display}});
  EXPECT_EQ(h.child->read_line(10s), "ready");
  // Only "win:" items are counted. {"win:Alpha:...", "child:...", "win:Beta:..."} waits for two
  // windows.
  const size_t n = size_t(std::count_if(items.begin(), items.end(), [](auto& s) { return s.rfind("win:", 0) == 0; }));
  while (h.windows.size() < n) {
    auto l = h.child->read_line(2s);
    // Two seconds of silence end the wait with fewer windows. Titles must differ, since equal ones
    // share a map entry and the count would never be reached.
    if (!l) break;
    std::istringstream in(*l);
    // Fields are split at white space, so a title has to be a single word.
    std::string word, title;
    Rect r;
    in >> word >> title >> r.x >> r.y >> r.w >> r.h;
    if (word == "window") h.windows[title] = r;
  }
  return h;
}

struct AppRun {
  int status;
  std::string out, err;
};

// Runs the built program with these arguments and collects its exit status and both outputs. Pass
// another display to run it on a private server or on one that does not exist.
AppRun app(const std::vector<std::string>& args, const std::string& display = env_display()) {
  std::vector<std::string> argv{app_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  AppRun r;
  r.status = run(argv, &r.out, &r.err, {{"DISPLAY", display}});
  return r;
}

// Gives each test an output folder of its own, removed afterwards.
class Modes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() / ("tb-modes-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// Counts the wrong pixels of a grab. Inside window w the helper's pattern is expected, counted
// from the window's corner; beyond the 1920 x 1080 screen, opaque black. Screen pixels outside the
// window are skipped, as nothing is known about them.
int pattern_mismatches(const stitch2d::Picture& p, Rect grab, Rect w) {
  int bad = 0;
  for (int y = 0; y < grab.h; ++y)
    for (int x = 0; x < grab.w; ++x) {
      // The picture's pixel 0,0 lies at the grab's corner on the screen. With the grab at 310,205
      // and the window at 300,200 it must show pattern(10, 5).
      const int sx = grab.x + x, sy = grab.y + y;
      const uint8_t* q = p.row(uint32_t(y)) + size_t(x) * 4;
      const bool inside = sx >= w.x && sy >= w.y && sx < w.x + w.w && sy < w.y + w.h;
      const auto c = inside ? pattern(sx - w.x, sy - w.y) : std::array<uint8_t, 3>{0, 0, 0};
      if (inside || sx >= 1920 || sy >= 1080 || sx < 0 || sy < 0)
        if (q[0] != c[0] || q[1] != c[1] || q[2] != c[2] || q[3] != 255) ++bad;
    }
  return bad;
}

TEST_F(Modes, GrabWritesExactlyThePaintedPixels) {
  Helper h = start_helper({"win:Paint:300,200,320,240"});
  // Lies wholly within the window, which reaches to 620,440 while the grab ends at 610,435, so
  // every pixel is compared with the pattern.
  const Rect g{310, 205, 300, 230};
  const AppRun r = app({"--grab", "310", "205", "300", "230", file("o.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const codec::PictureResult pic = codec::load_picture_file(file("o.png"));
  ASSERT_TRUE(pic.ok()) << pic.error;
  ASSERT_EQ(pic.picture.w, 300u);
  ASSERT_EQ(pic.picture.h, 230u);
  EXPECT_EQ(pattern_mismatches(pic.picture, g, h.windows["Paint"]), 0);
}

TEST_F(Modes, GrabHalfOffTheScreenSucceedsWithBlackOutside) {
  Helper h = start_helper({"win:Corner:1800,960,120,120"});
  // The screen ends at 1920,1080, so only the upper left 60 x 60 pixels show the window. The other
  // three quarters are off the screen and must be black.
  const Rect g{1860, 1020, 120, 120};
  const AppRun r = app({"--grab", "1860", "1020", "120", "120", file("o.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  const codec::PictureResult pic = codec::load_picture_file(file("o.png"));
  ASSERT_TRUE(pic.ok()) << pic.error;
  EXPECT_EQ(pattern_mismatches(pic.picture, g, h.windows["Corner"]), 0);
}

TEST_F(Modes, GrabFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Zero width, negative height, and a width that is no number: all end in the same message.
  const Case cases[] = {
      {{"--grab", "0", "0", "0", "5", file("a.png")}, "empty rectangle\n"},
      {{"--grab", "0", "0", "5", "-5", file("b.png")}, "empty rectangle\n"},
      {{"--grab", "0", "0", "w", "5", file("c.png")}, "empty rectangle\n"},  // an unreadable number is 0
  };
  for (const Case& c : cases) {
    const AppRun r = app(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // The output path is the last argument in each of these cases.
    EXPECT_FALSE(fs::exists(c.args.back()));
  }
  // The grab works, the save does not: the codec's own words, nothing written.
  const AppRun r = app({"--grab", "0", "0", "5", "5", file("o.xyz")});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.err.empty());
  EXPECT_FALSE(fs::exists(file("o.xyz")));
  // Without a display.
  const AppRun nd = app({"--grab", "0", "0", "5", "5", file("d.png")}, ":987654");
  // No server answers at this display number, so the grab itself fails.
  EXPECT_EQ(nd.status, 1);
  EXPECT_EQ(nd.err, "no screen device context\n");
}

TEST_F(Modes, WheelReachesTheWindowAsNotchesDownAndRight) {
  Helper h = start_helper({"win:Wheel:400,300,300,300"});
  // The point is the middle of the window. -3 is three notches down (X button 5) and 2 is two to
  // the right (button 7), the vertical ones first.
  const AppRun r = app({"--wheel", "550", "450", "-3", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> got;
  // Reads at most five lines; a missing notch leaves the list short and the comparison below
  // fails.
  for (int i = 0; i < 5; ++i)
    if (auto l = h.child->read_line(3s)) got.push_back(*l);
  EXPECT_EQ(got, (std::vector<std::string>{"button 5", "button 5", "button 5", "button 7", "button 7"}));
  // Missing numbers are 0: the pointer goes to 0,0 and no notch is sent.
  EXPECT_EQ(app({"--wheel"}).status, 0);
  // The silence also shows that the first call sent no sixth notch.
  EXPECT_FALSE(h.child->read_line(300ms));
}

TEST_F(Modes, ListWindowsWithoutAWindowManager) {
  Helper h = start_helper({"win:Alpha:100,100,400,300", "child:10,10,200,150", "win:Beta:600,100,300,200"});
  const AppRun r = app({"--list-windows"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The text is compared whole, so order and indentation count. Beta, opened last, comes first,
  // and the child at 10,10 inside Alpha is given in root coordinates, 110,110.
  EXPECT_EQ(r.out, R"([
  {
    "r": {
      "x": 600,
      "y": 100,
      "w": 300,
      "h": 200
    },
    "title": "Beta",
    "parts": []
  },
  {
    "r": {
      "x": 100,
      "y": 100,
      "w": 400,
      "h": 300
    },
    "title": "Alpha",
    "parts": [
      {
        "x": 110,
        "y": 110,
        "w": 200,
        "h": 150
      }
    ]
  }
]
)");
}

TEST_F(Modes, ListWindowsOnAnEmptyDesktopPrintsAnEmptyList) {
  // A server of its own, since windows on the shared display would show up in the list.
  Xvfb x;
  ASSERT_TRUE(x.ok());
  const AppRun r = app({"--list-windows"}, x.display());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(Modes, ListWindowsWithOpenbox) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  Openbox wm(x.display());
  ASSERT_TRUE(wm.ok());
  Helper h = start_helper({"win:Alpha:100,100,400,300", "child:10,10,200,150"}, x.display());
  // Wait until the manager has framed the window (its frame extents are part of the answer).
  AppRun r;
  // The manager works on its own time, so the listing is repeated, up to 100 times with 50 ms
  // between. The checks after the loop look at the last answer, so running out of tries shows up
  // there with the output.
  for (int i = 0; i < 100; ++i) {
    r = app({"--list-windows"}, x.display());
    // Framed by the manager (no longer the bare 400 x 300) and its child mapped as a part.
    if (r.out.find("\"title\": \"Alpha\"") != std::string::npos &&
        r.out.find("\"w\": 400,\n      \"h\": 300") == std::string::npos &&
        r.out.find("\"w\": 200,\n        \"h\": 150") != std::string::npos)
      break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"title\": \"Alpha\""), std::string::npos) << r.out;
  // The number of spaces tells the two sizes apart: a part's fields are indented by eight, the
  // window's own by six.
  EXPECT_NE(r.out.find("\"w\": 200,\n        \"h\": 150"), std::string::npos) << r.out;  // the part
  // The frame adds to the client's 400 x 300.
  EXPECT_EQ(r.out.find("\"w\": 400,\n      \"h\": 300"), std::string::npos) << r.out;
}

// --scroll fails at its first grab, in the grab's own words, with a display or without.
TEST_F(Modes, ScrollFailsAtTheFirstGrab) {
  struct Case {
    std::vector<std::string> args;
    std::string display, err;
  };
  // The third case has both an empty rectangle and a dead display, and must complain about the
  // rectangle: that is checked first. The folder "none" is never created, so saving into it has to
  // fail.
  const Case cases[] = {
      {{"--scroll", "0", "0", "0", "5", file("a.png")}, env_display(), "empty rectangle\n"},
      {{"--scroll", "0", "0", "5", "5", file("b.png"), "manual"}, ":987654", "no screen device context\n"},
      {{"--scroll", "0", "0", "5", "-1", file("c.png")}, ":987654", "empty rectangle\n"},
      // An output that cannot be written is refused before anything is captured.
      {{"--scroll", "0", "0", "5", "5", file("d.xyz")},
       env_display(),
       "could not save " + file("d.xyz") + ": no picture format is known for the extension \".xyz\"\n"},
      {{"--scroll", "0", "0", "5", "5", file("none/e.png")},
       env_display(),
       "could not save " + file("none/e.png") + ": No such file or directory (os error 2)\n"},
  };
  for (const Case& c : cases) {
    const AppRun r = app(c.args, c.display);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_EQ(r.out, "");
    // Index 5 rather than back(): the second case has "manual" after its output path.
    EXPECT_FALSE(fs::exists(c.args[5]));
  }
}

TEST_F(Modes, WheelAndListWindowsWithoutADisplayFail) {
  // Neither mode gets further arguments; the message must name the display that could not be
  // opened.
  for (const char* mode : {"--wheel", "--list-windows"}) {
    const AppRun r = app({mode}, ":987654");
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_EQ(r.err, "cannot open the X display \":987654\"\n") << mode;
  }
}

}  // namespace
}  // namespace tb::platform::x11::test
