/*
 * Checks a simulated desktop by showing it pages whose pixels encode their own coordinates, so one
 * pixel of a grab gives the scroll position. Each scrolling test builds a config, places the
 * pointer and sends wheel notches, then compares grabbed rows or the recorded state with
 * worked-out numbers. The simulated clock moves by the tests' own sleeps, which drive smooth
 * frames and scripted user actions. Input sent by the program is logged apart from that of the
 * simulated user.
 */
#include "platform/sim/sim_platform.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tb::platform::sim {
namespace {

using std::chrono::milliseconds;

// A page whose every row is one colour derived from its row and column band, so a grab
// tells exactly which document row and column it shows.
Picture ruled_page(uint32_t w, uint32_t h) {
  Picture p = Picture::white(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* q = p.row(y) + size_t(x) * 4;
      // Row 1200 is stored as 176 and 4, since 4 * 256 + 176 = 1200. The column band x / 4 fits
      // its byte up to x 1023, which covers the widest page here, 1000.
      q[0] = uint8_t(y), q[1] = uint8_t(y >> 8), q[2] = uint8_t(x / 4), q[3] = 255;
    }
  return p;
}

// The document row shown at viewport row vy of a grab of the viewport.
int row_at(const Picture& g, uint32_t vy, uint32_t x = 10) {
  const uint8_t* q = g.row(vy) + size_t(x) * 4;
  return q[0] | (q[1] << 8);
}

SimConfig config(uint32_t doc_w = 400, uint32_t doc_h = 3000) {
  SimConfig c;
  c.screen_w = 1000;
  c.screen_h = 800;
  c.document = ruled_page(doc_w, doc_h);
  // A default page of 400 x 3000 in this 300 x 500 view can scroll by at most 100 across and 2500
  // down.
  c.viewport = {100, 50, 300, 500};
  return c;
}

Picture grab_view(SimPlatform& s, const SimConfig& c) {
  GrabResult g = s.grab_rect(c.viewport);
  EXPECT_TRUE(g.ok());
  return std::move(g.picture);
}

TEST(Sim, ANotchMovesTheDocumentUnderThePointer) {
  SimConfig c = config();
  SimPlatform s(c);
  s.move_pointer({250, 300});
  EXPECT_EQ(row_at(grab_view(s, c), 0), 0);
  s.send_wheel(-1, 0);  // one notch down
  EXPECT_EQ(row_at(grab_view(s, c), 0), 120);
  s.send_wheel(2, 0);  // two notches up: back at the top, clamped
  EXPECT_EQ(row_at(grab_view(s, c), 0), 0);
  // Counts calls, not notches: three notches went out in two calls.
  EXPECT_EQ(s.state().wheel_calls, 2u);
}

TEST(Sim, TheEndsClamp) {
  SimConfig c = config();
  SimPlatform s(c);
  s.move_pointer({250, 300});
  s.send_wheel(-100, 0);
  EXPECT_EQ(s.state().scroll_y, 3000 - 500);
  Picture g = grab_view(s, c);
  EXPECT_EQ(row_at(g, 499), 2999);
  s.send_wheel(3, -5);  // left of the left edge: stays
  EXPECT_EQ(s.state().scroll_y, 2500 - 360);
  EXPECT_EQ(s.state().scroll_x, 0);
}

TEST(Sim, WheelOutsideTheViewportDoesNotScroll) {
  SimConfig c = config();
  SimPlatform s(c);
  s.move_pointer({50, 50});
  s.send_wheel(-3, 0);
  EXPECT_EQ(s.state().scroll_y, 0);
  // The log holds one entry per notch, so a single call of -3 adds three.
  EXPECT_EQ(s.state().wheel.size(), 3u);  // still sent
}

TEST(Sim, HorizontalScrolling) {
  SimConfig c = config(1000, 600);
  c.px_per_notch_h = 40;
  SimPlatform s(c);
  s.move_pointer({250, 300});
  s.send_wheel(0, 2);  // right
  Picture g = grab_view(s, c);
  EXPECT_EQ(g.row(10)[2], uint8_t(80 / 4));  // viewport x 0 shows document x 80
  s.send_wheel(0, 100);
  // 102 notches of 40 would be 4080; the limit is 1000 - 300.
  EXPECT_EQ(s.state().scroll_x, 700);
}

TEST(Sim, TheClockDrivesSmoothScrollFrames) {
  SimConfig c = config();
  c.smooth_ms = 200;
  c.frame_ms = 16;
  SimPlatform s(c);
  s.move_pointer({250, 300});
  s.send_wheel(-1, 0);
  EXPECT_EQ(s.state().shown_y, 0);  // nothing painted yet
  std::vector<int> seen;
  // 20 sleeps of 16 ms make 320 ms, well past the 200 ms glide, so the last grab shows the end
  // position.
  for (int t = 0; t < 20; ++t) {
    s.sleep(milliseconds(16));
    seen.push_back(row_at(grab_view(s, c), 0));
  }
  EXPECT_EQ(seen.back(), 120);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  const auto mid = std::count_if(seen.begin(), seen.end(), [](int r) { return r > 0 && r < 120; });
  EXPECT_GE(mid, 8);  // about a dozen frames in between, as real pages glide
  EXPECT_EQ(s.state().clock, milliseconds(320));
  // Frames are steps: two grabs within one frame are equal.
  s.send_wheel(-1, 0);
  // 20 and 25 ms after the notch both lie between the frames at 16 and 32 ms, so the second grab
  // shows the same row.
  s.sleep(milliseconds(20));
  const int a = row_at(grab_view(s, c), 0);
  s.sleep(milliseconds(5));
  EXPECT_EQ(row_at(grab_view(s, c), 0), a);
}

TEST(Sim, StickyHeaderAndFooterStayWhileTheMiddleScrolls) {
  SimConfig c = config();
  c.sticky_header = 40;
  c.sticky_footer = 30;
  SimPlatform s(c);
  s.move_pointer({250, 300});
  s.send_wheel(-5, 0);
  Picture g = grab_view(s, c);
  EXPECT_EQ(row_at(g, 0), 0);
  EXPECT_EQ(row_at(g, 39), 39);
  // Five notches scroll by 600. Only view rows 40 to 469 shift by it; the last 30 rows keep the
  // document's last 30, from 2970.
  EXPECT_EQ(row_at(g, 40), 600 + 40);
  EXPECT_EQ(row_at(g, 469), 600 + 469);
  EXPECT_EQ(row_at(g, 470), 3000 - 30);
  EXPECT_EQ(row_at(g, 499), 2999);
}

TEST(Sim, TheScrollBarThumbMoves) {
  SimConfig c = config();
  c.scrollbar = 10;
  SimPlatform s(c);
  s.move_pointer({250, 300});
  // The bar takes view columns 290 to 299, so column 295 is inside it. The first row whose red
  // byte is 96 counts as the thumb's top, and -1 means none was found.
  auto thumb_top = [&] {
    Picture g = grab_view(s, c);
    for (uint32_t y = 0; y < g.h; ++y)
      if (g.row(y)[size_t(295) * 4] == 96) return int(y);
    return -1;
  };
  const int t0 = thumb_top();
  EXPECT_EQ(t0, 0);
  s.send_wheel(-10, 0);
  EXPECT_GT(thumb_top(), t0);
  EXPECT_EQ(row_at(grab_view(s, c), 0, 10), 1200);  // content beside the bar is unchanged
}

TEST(Sim, ScriptedUserAndFailingGrabs) {
  SimConfig c = config();
  SimPlatform s(c);
  s.at(milliseconds(100), [](SimPlatform& p) { p.user_move_pointer({5, 5}); });
  s.at(milliseconds(150), [](SimPlatform& p) { p.user_press_key(Key::Escape); });
  s.move_pointer({250, 300});
  s.sleep(milliseconds(99));
  EXPECT_EQ(s.pointer(), (Point{250, 300}));
  EXPECT_FALSE(s.key_pressed(Key::Escape));
  s.sleep(milliseconds(100));
  EXPECT_EQ(s.pointer(), (Point{5, 5}));
  EXPECT_TRUE(s.key_pressed(Key::Escape));
  // Reading a press uses it up.
  EXPECT_FALSE(s.key_pressed(Key::Escape));
  // Only the program's own move is logged, not the user's jump to 5, 5.
  EXPECT_EQ(s.state().pointer_moves, (std::vector<Point>{{250, 300}}));

  // Counted from 1: the first grab works and the second fails.
  s.fail_grabs_from(2, GrabError::CopyFailed);
  EXPECT_TRUE(s.grab_rect({0, 0, 5, 5}).ok());
  EXPECT_EQ(s.grab_rect({0, 0, 5, 5}).error_text(), "screen copy failed");
}

TEST(Sim, UserWheelScrollsWithoutCountingAsProgramInput) {
  SimConfig c = config();
  SimPlatform s(c);
  s.user_move_pointer({250, 300});
  s.user_wheel(-2, 0);
  EXPECT_EQ(s.state().scroll_y, 240);
  EXPECT_TRUE(s.state().wheel.empty());
}

TEST(Sim, DesktopAroundTheViewportAndBlackOffScreen) {
  SimConfig c = config();
  SimPlatform s(c);
  GrabResult g = s.grab_rect({-2, 0, 4, 1});
  ASSERT_TRUE(g.ok());
  const uint8_t black[4] = {0, 0, 0, 255}, desk[4] = {40, 44, 52, 255};
  // The grab starts at x -2, so its first two pixels are off the screen and byte 8, pixel 2, is
  // screen x 0.
  EXPECT_EQ(0, memcmp(g.picture.row(0), black, 4));
  EXPECT_EQ(0, memcmp(g.picture.row(0) + 8, desk, 4));
}

TEST(Sim, WindowsAndMonitorsGoThroughTheSharedRules) {
  SimConfig c = config();
  RawWindow shown;
  shown.title = "Page";
  shown.r = {100, 50, 300, 500};
  shown.visible = true;
  RawWindow small = shown;
  // Same as the shown window but for its width, so the width alone keeps it out of the list.
  small.r.w = 20;
  c.windows = {shown, small};
  c.work_area = {0, 0, 1000, 760};
  SimPlatform s(c);
  ASSERT_EQ(s.list_windows().size(), 1u);
  EXPECT_EQ(s.list_windows()[0].title, "Page");
  EXPECT_EQ(s.list_monitors(), (std::vector<MonitorInfo>{{{0, 0, 1000, 800}, {0, 0, 1000, 760}, true}}));
  EXPECT_EQ(s.virtual_screen(), (Rect{0, 0, 1000, 800}));
}

TEST(Sim, TestPagesAreDeterministicAndRowsDiffer) {
  Picture a = make_test_page(320, 900, 7), b = make_test_page(320, 900, 7), c = make_test_page(320, 900, 8);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_NE(a.bytes, c.bytes);
  int same = 0;
  // Rows that equal their neighbour would hide a scroll by one row; the count has to stay 0.
  for (uint32_t y = 1; y < a.h; ++y) same += memcmp(a.row(y), a.row(y - 1), a.stride()) == 0;
  EXPECT_EQ(same, 0);
}

}  // namespace
}  // namespace tb::platform::sim
