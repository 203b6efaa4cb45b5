// The X11 backend against real X servers: the test's own Xvfb (DISPLAY from
// scripts/with-display.sh) and private ones for a window manager, two monitors or an
// empty desktop. A helper process paints known pixels and reports wheel buttons.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/rules.h"
#include "platform/x11/tests/pattern.h"
#include "platform/x11/tests/x11_testing.h"
#include "platform/x11/x11_platform.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tb::platform::x11 {
namespace {

using namespace std::chrono_literals;
using test::Child;

std::string env_display() {
  const char* d = std::getenv("DISPLAY");
  return d ? d : "";
}

// Opens the backend and, when that fails, records its own message as the test failure and returns
// null. Passing shm as false keeps grabs off shared memory, so the plain path can be tested on the
// same server.
std::unique_ptr<Platform> open(const std::string& display = env_display(), bool shm = true) {
  std::string err;
  auto p = open_x11_platform({display, shm}, &err);
  EXPECT_TRUE(p) << err;
  return p;
}

// The helper's windows by title, as it reports them once painted.
struct Helper {
  // The painted windows belong to this process and vanish with its X connection, so a Helper has
  // to live as long as the test looks at them.
  std::unique_ptr<Child> child;
  std::map<std::string, Rect> windows;
  std::optional<std::string> line(std::chrono::milliseconds t = 5s) { return child->read_line(t); }
};

// Starts the helper, waits up to 10 s for "ready" and then collects the window lines by title.
// Titles are read as one word and used as map keys, so they must be unique and hold no spaces.
Helper start_helper(const std::vector<std::string>& items, const std::string& display = env_display()) {
  std::vector<std::string> argv{test::helper_path()};
  argv.insert(argv.end(), items.begin(), items.end());
  Helper h;
  h.child = std::make_unique<Child>(argv, std::map<std::string, std::string>{{"DISPLAY", display}});
  auto ready = h.line(10s);
  EXPECT_EQ(ready, "ready");
  // Ends as soon as there are as many windows as win: items, so no later line, such as a button
  // report, is swallowed. If lines are missing, 300 ms of silence ends it instead.
  for (;;) {
    auto l = h.child->read_line(300ms);
    if (!l) break;
    std::istringstream in(*l);
    std::string word, title;
    Rect r;
    in >> word >> title >> r.x >> r.y >> r.w >> r.h;
    if (word == "window") h.windows[title] = r;
    if (h.windows.size() ==
        size_t(std::count_if(items.begin(), items.end(), [](auto& s) { return s.rfind("win:", 0) == 0; })))
      break;
  }
  return h;
}

// Expected pixel of the helper's window w at screen position (sx, sy).
void expect_pattern(const Picture& p, Rect grab, Rect w) {
  int bad = 0;
  for (int y = 0; y < grab.h; ++y)
    for (int x = 0; x < grab.w; ++x) {
      const int sx = grab.x + x, sy = grab.y + y;
      const uint8_t* q = p.row(uint32_t(y)) + size_t(x) * 4;
      const bool inside = sx >= w.x && sy >= w.y && sx < w.x + w.w && sy < w.y + w.h;
      // Pixels beside the window are not judged, so a grab may cover more than it; one that misses
      // the window altogether checks nothing.
      if (!inside) continue;
      const auto c = test::pattern(sx - w.x, sy - w.y);
      if (q[0] != c[0] || q[1] != c[1] || q[2] != c[2] || q[3] != 255) ++bad;
    }
  EXPECT_EQ(bad, 0);
}

TEST(X11Grab, EqualsThePaintedPixelsWithSharedMemoryAndWithout) {
  Helper h = start_helper({"win:Paint:100,120,300,200"});
  const Rect w = h.windows["Paint"];
  ASSERT_EQ(w, (Rect{100, 120, 300, 200}));
  for (bool shm : {true, false}) {
    auto p = open(env_display(), shm);
    ASSERT_TRUE(p);
    const Rect g{120, 130, 250, 150};
    GrabResult r = p->grab_rect(g);
    ASSERT_TRUE(r.ok()) << r.error_text();
    // Shows that the round really took the path asked for; a silent fallback would make both
    // rounds test the same one.
    EXPECT_EQ(last_grab_used_shm(*p), shm);
    ASSERT_EQ(r.picture.w, 250u);
    ASSERT_EQ(r.picture.h, 150u);
    expect_pattern(r.picture, g, w);
    // A second, larger grab reuses or grows the shared segment.
    const Rect g2{0, 0, 1920, 1080};
    r = p->grab_rect(g2);
    ASSERT_TRUE(r.ok());
    expect_pattern(r.picture, g2, w);
  }
}

// A window of one colour over everything, mapped when this returns.
struct Blot {
  Display* d = nullptr;
  ::Window w = 0;
  Blot(const std::string& display, Rect r, unsigned long pixel) : d(XOpenDisplay(display.c_str())) {
    if (!d) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = pixel;
    w = XCreateWindow(d, DefaultRootWindow(d), r.x, r.y, unsigned(r.w), unsigned(r.h), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d, w);
    // Returns after the server has handled the requests, so other connections see the screen
    // covered from here on. The server fills the background itself, with no drawing needed.
    XSync(d, False);
  }
  ~Blot() {
    if (d) XCloseDisplay(d);
  }
};

TEST(X11Grab, AHeldGrabReadsThePixelsOfItsMomentWithSharedMemoryAndWithout) {
  Helper h = start_helper({"win:Held:100,120,300,200"});
  const Rect w = h.windows["Held"];
  ASSERT_EQ(w, (Rect{100, 120, 300, 200}));
  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "shared memory" : "plain");
    auto p = open(env_display(), shm);
    ASSERT_TRUE(p);
    const Rect g{120, 130, 250, 150};
    const HeldGrab held = p->hold_rect(g);
    ASSERT_TRUE(held.held());
    EXPECT_EQ(held.area, g);
    const Rect g2{90, 110, 40, 30};  // a second one held at the same time
    const HeldGrab second = p->hold_rect(g2);
    ASSERT_TRUE(second.held());
    // The screen changes after the hold; the held pixels do not.
    Blot blot(env_display(), {0, 0, 1920, 1080}, 0x336699);
    ASSERT_TRUE(blot.d);
    // Proves that the screen did change: 0x33 is the red byte of the blot. Without it, the held
    // pixels could match merely because nothing had covered them.
    const GrabResult now = p->grab_rect({200, 200, 1, 1});
    ASSERT_TRUE(now.ok());
    EXPECT_EQ(now.picture.row(0)[0], 0x33);
    GrabResult r = p->read_held(held);
    ASSERT_TRUE(r.ok()) << r.error_text();
    ASSERT_EQ(r.picture.w, 250u);
    ASSERT_EQ(r.picture.h, 150u);
    EXPECT_EQ(last_grab_used_shm(*p), shm);
    expect_pattern(r.picture, g, w);
    p->drop_held(held);
    r = p->read_held(second);
    ASSERT_TRUE(r.ok()) << r.error_text();
    expect_pattern(r.picture, g2, w);
    p->drop_held(second);
    EXPECT_FALSE(p->read_held(second).ok());  // dropped
  }
}

TEST(X11Grab, AHeldGrabShowsTintedInAWindowMovedOntoTheScreen) {
  Helper h = start_helper({"win:Shade:100,120,300,200"});
  const Rect w = h.windows["Shade"];
  ASSERT_EQ(w, (Rect{100, 120, 300, 200}));
  auto p = open();
  const Tint tint{4, 8, 16, 115};
  const HeldGrab held = p->hold_rect(w, tint);
  ASSERT_TRUE(held.held());
  ASSERT_NE(held.shown, 0u);
  // A window that draws nothing waits off the screen, as a window staged for showing does.
  Display* d = XOpenDisplay(env_display().c_str());
  ASSERT_TRUE(d);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixmap = 0;  // none: the screen shows what was there
  const ::Window win = XCreateWindow(d, DefaultRootWindow(d), -400, 0, 300, 200, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixmap, &a);
  XMapRaised(d, win);
  XSync(d, False);
  // An id the server does not know must come back as false and leave the hold usable for the next
  // call.
  EXPECT_FALSE(p->show_held(held, win + 1000, {w.x, w.y}));  // no such window
  ASSERT_TRUE(p->show_held(held, win, {w.x, w.y}));
  const GrabResult r = p->grab_rect(w);
  ASSERT_TRUE(r.ok());
  int bad = 0;
  for (int y = 0; y < w.h; ++y)
    for (int x = 0; x < w.w; ++x) {
      const auto c = test::pattern(x, y);
      const uint8_t over[3] = {tint.r, tint.g, tint.b};
      for (int ch = 0; ch < 3; ++ch) {
        // Adding 127 rounds to the nearest. A red of 200 gives (200 * 140 + 4 * 115 + 127) / 255 =
        // 112; a difference of 1 is let pass, as the blend may round another way.
        const int want = (c[ch] * (255 - tint.a) + over[ch] * tint.a + 127) / 255;
        if (std::abs(r.picture.row(uint32_t(y))[size_t(x) * 4 + size_t(ch)] - want) > 1) ++bad;
      }
    }
  EXPECT_EQ(bad, 0);
  p->drop_held(held);
  XCloseDisplay(d);
  EXPECT_FALSE(p->show_held(HeldGrab{}, win, {0, 0}));
}

TEST(X11Grab, NothingIsHeldOfARectangleNotWhollyOnTheScreen) {
  auto p = open();
  // The first reaches 1970 x 1130 on a 1920 x 1080 screen, the second starts one pixel left of it
  // and the third has no width. Unlike grab_rect, hold_rect does not clip but refuses.
  for (const Rect& r : {Rect{1870, 1030, 100, 100}, Rect{-1, 0, 10, 10}, Rect{0, 0, 0, 5}})
    EXPECT_FALSE(p->hold_rect(r).held()) << r.x << "," << r.y << " " << r.w << "x" << r.h;
  EXPECT_FALSE(p->read_held(HeldGrab{}).ok());
}

TEST(X11Grab, HalfOffTheScreenIsClippedAndBlackOutside) {
  Helper h = start_helper({"win:Corner:1820,980,100,100"});
  const Rect w = h.windows["Corner"];
  auto p = open();
  // Only the upper left 50 x 50 pixels of this grab are on the screen, and they show the window's
  // lower right quarter.
  const Rect g{1870, 1030, 100, 100};
  GrabResult r = p->grab_rect(g);
  ASSERT_TRUE(r.ok()) << r.error_text();
  expect_pattern(r.picture, g, w);
  const uint8_t black[4] = {0, 0, 0, 255};
  // Grab pixel 60, 60 is screen 1930, 1090, past both edges; the next check, at 99, 10, is 1969,
  // 1040, past the right edge only.
  EXPECT_EQ(0, memcmp(r.picture.row(60) + size_t(60) * 4, black, 4));
  EXPECT_EQ(0, memcmp(r.picture.row(10) + size_t(99) * 4, black, 4));
  EXPECT_EQ(p->grab_rect({-50, -50, 10, 10}).picture.w, 10u);  // wholly outside: all black
  EXPECT_EQ(p->grab_rect({0, 0, 0, 5}).error_text(), "empty rectangle");
}

TEST(X11Input, PointerMovesAndWheelNotchesReachTheWindowUnderIt) {
  Helper h = start_helper({"win:Wheel:200,200,300,300"});
  auto p = open();
  p->move_pointer({350, 350});
  EXPECT_EQ(p->pointer(), (Point{350, 350}));
  // Each notch is one button click in X: 4 up, 5 down, 6 left, 7 right. The vertical notches go
  // out before the horizontal ones.
  p->send_wheel(-3, 2);
  std::vector<std::string> got;
  for (int i = 0; i < 5; ++i)
    if (auto l = h.line(3s)) got.push_back(*l);
  EXPECT_EQ(got, (std::vector<std::string>{"button 5", "button 5", "button 5", "button 7", "button 7"}));
  p->send_wheel(1, -1);
  EXPECT_EQ(h.line(3s), "button 4");
  EXPECT_EQ(h.line(3s), "button 6");
  p->send_wheel(0, 0);
  EXPECT_FALSE(h.line(300ms));
}

TEST(X11Input, KeysAreDownNowOrPressedSinceTheLastRead) {
  auto p = open();
  Display* d = XOpenDisplay(env_display().c_str());
  ASSERT_TRUE(d);
  // Sends fake key events over a second connection, as another program would. XSync only makes
  // sure that the server has handled them, not that the platform has read them.
  const auto tap = [&](KeySym s, bool press, bool release) {
    const KeyCode k = XKeysymToKeycode(d, s);
    if (press) XTestFakeKeyEvent(d, k, True, CurrentTime);
    if (release) XTestFakeKeyEvent(d, k, False, CurrentTime);
    XSync(d, False);
  };
  EXPECT_FALSE(p->key_pressed(Key::Escape));
  tap(XK_Escape, true, true);  // pressed and released before anyone looked
  tap(XK_Return, true, true);
  // The presses reach the platform's own connection in the server's time: wait for each.
  const auto arrives = [&](Key k) {
    for (int i = 0; i < 1000; ++i) {
      // A true answer uses up the press, which is why the check after each arrives expects false.
      if (p->key_pressed(k)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  EXPECT_TRUE(arrives(Key::Escape));
  EXPECT_FALSE(p->key_pressed(Key::Escape));
  EXPECT_TRUE(arrives(Key::Enter));  // not lost by reading Escape first
  EXPECT_FALSE(p->key_pressed(Key::Enter));
  tap(XK_KP_Enter, true, false);  // held
  // While the key is down, reading does not use it up; after the release nothing may be left over.
  EXPECT_TRUE(p->key_pressed(Key::Enter));
  EXPECT_TRUE(p->key_pressed(Key::Enter));
  tap(XK_KP_Enter, false, true);
  EXPECT_FALSE(p->key_pressed(Key::Enter));
  XCloseDisplay(d);
}

// A window of this very process, which the list must leave out.
Window own_window(Display* d) {
  // Large, titled and mapped like the helper's windows, so its process id is what sets it apart.
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 700, 500, 200, 200, 0, 0, 0);
  XStoreName(d, w, "Mine");
  // Xlib takes format 32 properties as an array of long, even where long has 64 bits.
  const long pid = getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(d, w);
  XSync(d, False);
  return w;
}

TEST(X11Windows, WithoutAWindowManagerTopmostFirstWithParts) {
  Display* d = XOpenDisplay(env_display().c_str());
  ASSERT_TRUE(d);
  own_window(d);
  // Later windows lie on top, so the list runs backwards through these items. Tiny, 39 wide, is
  // left out while the utility window stays. Of Alpha's children, the one filling all of it and
  // the one 79 wide do not count as parts.
  Helper h = start_helper({"win:Alpha:100,100,400,300", "child:10,10,200,150", "nest:5,5,100,80", "child:0,0,400,300",
                           "child:300,250,79,60", "win:Beta:600,100,300,200", "win:Tiny:50,600,39,100",
                           "win:Tool:50,700,100,100", "utility"});
  auto p = open();
  // Parts are in screen coordinates and sorted by area: 30,000 pixels before 8,000. The nested
  // child sits at 100 + 10 + 5 = 115.
  const std::vector<WindowEntry> want{
      {"Tool", {}, {50, 700, 100, 100}},
      {"Beta", {}, {600, 100, 300, 200}},
      {"Alpha", {{110, 110, 200, 150}, {115, 115, 100, 80}}, {100, 100, 400, 300}},
  };
  EXPECT_EQ(p->list_windows(), want);
  XCloseDisplay(d);
}

TEST(X11Windows, TitlesFromEitherNamePropertyCutTo255Units) {
  test::Xvfb x;
  ASSERT_TRUE(x.ok());
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_TRUE(d);
  // Makes a window with either name property or both. It belongs to this process too, yet carries
  // no _NET_WM_PID, and the list keeps it.
  const auto make = [&](int y, const std::string& net_name, const char* latin1) {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, y, 200, 100, 0, 0, 0);
    if (!net_name.empty())
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(net_name.data()), int(net_name.size()));
    if (latin1) XStoreName(d, w, latin1);  // WM_NAME as STRING: Latin-1
    XMapWindow(d, w);
  };
  make(0, "", "Caf\xE9");
  // With both names set, _NET_WM_NAME wins and is cut from 300 units to 255.
  make(200, std::string(300, 'n'), "ignored");
  XSync(d, False);
  auto p = open(x.display());
  const auto list = p->list_windows();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].title, std::string(255, 'n'));
  EXPECT_EQ(list[1].title, "Caf\xC3\xA9");
  XCloseDisplay(d);
}

TEST(X11Windows, AnEmptyDesktopListsNothing) {
  test::Xvfb x;
  ASSERT_TRUE(x.ok());
  auto p = open(x.display());
  EXPECT_TRUE(p->list_windows().empty());
}

// The frame widths left, right, top and bottom that the window manager has set on the client with
// this WM_NAME. Empty while the client is not listed or has no extents yet, so callers can poll
// it.
std::vector<long> frame_extents(const std::string& display, const std::string& title) {
  Display* d = XOpenDisplay(display.c_str());
  std::vector<long> out;
  Window r, parent, *kids = nullptr;
  unsigned n = 0;
  const Atom fe = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
  const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 1024, False, XA_WINDOW, &type, &format, &count, &after, &data);
  for (unsigned long i = 0; data && i < count; ++i) {
    const Window w = Window(reinterpret_cast<long*>(data)[i]);
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name && title == name) {
      unsigned char* e = nullptr;
      unsigned long en;
      if (XGetWindowProperty(d, w, fe, 0, 4, False, XA_CARDINAL, &type, &format, &en, &after, &e) == Success && en == 4)
        out.assign(reinterpret_cast<long*>(e), reinterpret_cast<long*>(e) + 4);
      if (e) XFree(e);
    }
    if (name) XFree(name);
  }
  if (data) XFree(data);
  (void)r, (void)parent, (void)kids, (void)n;
  XCloseDisplay(d);
  return out;
}

TEST(X11Windows, WithOpenboxFramesIncludedMinimisedLeftOut) {
  // Locals are destroyed in reverse order, so the platform, the helper and the window manager go
  // before the server they talk to.
  test::Xvfb x;
  ASSERT_TRUE(x.ok());
  test::Openbox wm(x.display());
  ASSERT_TRUE(wm.ok());
  Helper h = start_helper({"win:Alpha:100,100,400,300", "child:10,10,200,150", "win:Beta:600,150,300,200",
                           "win:Gamma:300,500,300,200", "iconic"},
                          x.display());
  // The window manager frames and places windows in its own time: wait for the frames.
  std::vector<long> ea, eb;
  for (int i = 0; i < 200 && (ea.empty() || eb.empty()); ++i) {
    ea = frame_extents(x.display(), "Alpha");
    eb = frame_extents(x.display(), "Beta");
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(ea.size(), 4u);
  ASSERT_EQ(eb.size(), 4u);
  auto p = open(x.display());
  // Stacking settles after framing: wait until the list shows it, then check every field.
  std::vector<WindowEntry> got;
  for (int i = 0; i < 500; ++i) {
    got = p->list_windows();
    // Gamma starts minimised, so two entries are expected, and Beta on top shows that the stacking
    // has settled.
    if (got.size() == 2 && got[0].title == "Beta") break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].title, "Beta");  // mapped last: on top
  EXPECT_EQ(got[1].title, "Alpha");
  const auto framed = [](Rect c, const std::vector<long>& e) {
    // The extents are left, right, top, bottom. With 1, 1, 20, 5 a client at 100, 100 of 400 x 300
    // would have the frame 99, 80 of 402 x 325.
    return Rect{c.x - int(e[0]), c.y - int(e[2]), c.w + int(e[0] + e[1]), c.h + int(e[2] + e[3])};
  };
  // The manager may have moved the client: read its place back through the grab of its pixels.
  const Rect ca{got[1].r.x + int(ea[0]), got[1].r.y + int(ea[2]), 400, 300};
  // ca was derived from the same corner, so this really checks the width and height; the place is
  // proved by the pixels grabbed below.
  EXPECT_EQ(got[1].r, framed(ca, ea));
  EXPECT_GT(ea[2], 0);  // a title bar
  ASSERT_EQ(got[1].parts.size(), 1u);
  EXPECT_EQ(got[1].parts[0], (Rect{ca.x + 10, ca.y + 10, 200, 150}));
  // The child ends 160 pixels down in the client; starting at 170 keeps its own colour out of the
  // comparison.
  const Rect below_child{ca.x, ca.y + 170, 400, 130};
  GrabResult g = p->grab_rect(below_child);
  ASSERT_TRUE(g.ok());
  expect_pattern(g.picture, below_child, ca);
}

TEST(X11Monitors, OneScreenIsOnePrimaryMonitor) {
  auto p = open();
  const auto m = p->list_monitors();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], (MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true}));
  EXPECT_EQ(p->virtual_screen(), (Rect{0, 0, 1920, 1080}));
}

TEST(X11Monitors, WorkAreaLeavesOutADockUnderAWindowManager) {
  test::Xvfb x;
  ASSERT_TRUE(x.ok());
  test::Openbox wm(x.display());
  ASSERT_TRUE(wm.ok());
  Helper h = start_helper({"win:Panel:0,0,1920,40", "dock"}, x.display());
  auto p = open(x.display());
  std::vector<MonitorInfo> m;
  // The window manager takes up the dock's strut in its own time. After 100 tries the comparison
  // below runs anyway and shows the last list.
  for (int i = 0; i < 100; ++i) {
    m = p->list_monitors();
    if (m.size() == 1 && m[0].work.y == 40) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(m, (std::vector<MonitorInfo>{{{0, 0, 1920, 1080}, {0, 40, 1920, 1040}, true}}));
}

TEST(X11Platform, GrabsFromSeveralThreadsAtOnce) {
  Helper h = start_helper({"win:Threads:0,0,256,256"});
  auto p = open();
  std::vector<std::thread> threads;
  threads.reserve(4);
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // The farthest grab ends at 136, 136, inside the 256 x 256 window.
        const Rect g{t * 8, i * 8, 64 + t * 16, 64};  // different sizes: the shared segment grows
        GrabResult r = p->grab_rect(g);
        if (r.ok() && r.picture.w == uint32_t(g.w)) {
          // Each grab has its own corner, such as 16, 24 for t 2 and i 3, and red and green equal
          // it. Pixels mixed up between threads would therefore show.
          const auto c = test::pattern(g.x, g.y);
          if (r.picture.bytes[0] == c[0] && r.picture.bytes[1] == c[1]) ++good;
        }
        p->key_pressed(Key::Escape);
        p->pointer();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 40);
}

TEST(X11Monitors, TwoMonitorsOnOneWideScreen) {
  test::Xvfb x("3200x1080x24");
  ASSERT_TRUE(x.ok());
  // Makes xrandr talk to the private server instead of the one in DISPLAY.
  const std::map<std::string, std::string> env{{"DISPLAY", x.display()}};
  std::string out, err;
  ASSERT_EQ(test::run({"/usr/bin/xrandr", "--setmonitor", "*left", "1920/508x1080/286+0+0", "screen"}, &out, &err, env),
            0)
      << err;
  ASSERT_EQ(
      test::run({"/usr/bin/xrandr", "--setmonitor", "right", "1280/338x1024/270+1920+0", "none"}, &out, &err, env), 0)
      << err;
  auto p = open(x.display());
  auto m = p->list_monitors();
  // The right monitor is 1024 high on a 1080 screen, so the virtual screen holds a strip that no
  // monitor covers.
  const std::vector<MonitorInfo> want{{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true},
                                      {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, false}};
  EXPECT_EQ(m, want);
  EXPECT_EQ(p->virtual_screen(), (Rect{0, 0, 3200, 1080}));
}

TEST(X11Platform, OpeningAMissingDisplaySaysSo) {
  std::string err;
  EXPECT_FALSE(open_x11_platform({":987654", true}, &err));
  EXPECT_EQ(err, "cannot open the X display \":987654\"");
}

}  // namespace
}  // namespace tb::platform::x11
