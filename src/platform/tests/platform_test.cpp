// The shared rules of Platform over a backend that records what it is asked.
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace tb::platform {
namespace {

// Stands in for a real screen and keeps the requests that get through the base class, so a test
// can tell what was refused or clipped before the backend was reached.
class FakeBackend : public Platform {
 public:
  Rect screen{0, 0, 100, 50};
  std::vector<Rect> grabs;
  GrabError fail = GrabError::Ok;
  std::vector<std::vector<WheelNotch>> wheel_calls;
  std::array<KeyReport, kKeyCount> keys{};

 protected:
  Rect screen_bounds_impl() override { return screen; }
  GrabError grab_impl(Rect area, uint8_t* dst, size_t stride) override {
    // Recorded before the failure check, so a failed request counts as asked.
    grabs.push_back(area);
    if (fail != GrabError::Ok) return fail;
    for (int32_t y = 0; y < area.h; ++y)
      for (int32_t x = 0; x < area.w; ++x) {
        uint8_t* p = dst + size_t(y) * stride + size_t(x) * 4;
        // Red and green carry the pixel's own screen position, which shows whether it landed in
        // the right place. Blue 7 tells a copied pixel from black filling.
        p[0] = uint8_t(area.x + x), p[1] = uint8_t(area.y + y), p[2] = 7, p[3] = 255;
      }
    return GrabError::Ok;
  }
  std::vector<RawWindow> windows_impl() override { return {}; }
  std::vector<RawMonitor> monitors_impl() override { return {}; }
  Rect work_area_impl() override { return screen; }
  Point pointer_impl() override { return {}; }
  void move_pointer_impl(Point) override {}
  // Keeps one inner list per call, so a test can tell one batch of five notches from five calls.
  void wheel_impl(std::span<const WheelNotch> n) override { wheel_calls.emplace_back(n.begin(), n.end()); }
  std::array<KeyReport, kKeyCount> keys_impl() override {
    auto out = keys;
    // A press is reported once, then forgotten here; holding on to it is left to the base class.
    for (auto& k : keys) k.pressed = false;
    return out;
  }
  void sleep_impl(std::chrono::milliseconds) override {}
  std::chrono::nanoseconds now_impl() override { return {}; }
};

const uint8_t* px(const Picture& p, uint32_t x, uint32_t y) { return p.row(y) + size_t(x) * 4; }

TEST(PlatformGrab, EmptyRectanglesFailBeforeTouchingTheScreen) {
  FakeBackend b;
  // Zero, negative and the most negative size: one side at or below zero is enough to refuse.
  for (Rect r : {Rect{0, 0, 0, 5}, Rect{0, 0, 5, -5}, Rect{0, 0, INT32_MIN, 1}}) {
    GrabResult g = b.grab_rect(r);
    EXPECT_EQ(g.error_text(), "empty rectangle");
  }
  EXPECT_TRUE(b.grabs.empty());
}

TEST(PlatformGrab, OnePixelIsOpaque) {
  FakeBackend b;
  GrabResult g = b.grab_rect({3, 4, 1, 1});
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g.picture.w, 1u);
  EXPECT_EQ(px(g.picture, 0, 0)[0], 3);
  EXPECT_EQ(px(g.picture, 0, 0)[3], 255);
}

TEST(PlatformGrab, TheScreenIsAskedOnlyForItsOwnPixelsTheRestIsOpaqueBlack) {
  FakeBackend b;
  // Covers x -10 to 19 and y 40 to 59. On the 100 x 50 screen that leaves x 0 to 19 and y 40 to
  // 49, which belongs at column 10, row 0 of the picture.
  GrabResult g = b.grab_rect({-10, 40, 30, 20});  // 10 left of the screen, 10 below it
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(b.grabs, (std::vector<Rect>{{0, 40, 20, 10}}));
  EXPECT_EQ(g.picture.w, 30u);
  EXPECT_EQ(g.picture.h, 20u);
  const uint8_t black[4] = {0, 0, 0, 255};
  // Column 9 is screen x -1, just left of the screen; the next check, row 15, is screen y 55,
  // below it.
  EXPECT_EQ(0, memcmp(px(g.picture, 9, 0), black, 4));
  EXPECT_EQ(0, memcmp(px(g.picture, 15, 15), black, 4));
  EXPECT_EQ(px(g.picture, 10, 0)[0], 0);   // screen x 0
  EXPECT_EQ(px(g.picture, 12, 3)[1], 43);  // screen y 43
  EXPECT_EQ(px(g.picture, 12, 3)[2], 7);
}

TEST(PlatformGrab, WhollyOffScreenIsBlackWithoutAScreenRequest) {
  FakeBackend b;
  GrabResult g = b.grab_rect({500, 500, 4, 4});
  // Lying off the screen is no error: the grab succeeds with opaque black.
  ASSERT_TRUE(g.ok());
  EXPECT_TRUE(b.grabs.empty());
  EXPECT_EQ(px(g.picture, 3, 3)[3], 255);
}

TEST(PlatformGrab, FailuresAndLimits) {
  FakeBackend b;
  b.fail = GrabError::CopyFailed;
  EXPECT_EQ(b.grab_rect({0, 0, 10, 10}).error_text(), "screen copy failed");
  b.fail = GrabError::NoScreen;
  EXPECT_EQ(b.grab_rect({0, 0, 10, 10}).error_text(), "no screen device context");
  // Drops the two failed requests above, so the final check speaks only for the oversized one.
  b.grabs.clear();
  // The area is near 2^62 pixels, far above kMaxGrabPixels, and must be refused before a buffer is
  // allocated.
  EXPECT_EQ(b.grab_rect({0, 0, INT32_MAX, INT32_MAX}).error_text(), "rectangle too large");
  EXPECT_TRUE(b.grabs.empty());
}

TEST(PlatformInput, WheelIsOneBatchAndNothingForZero) {
  FakeBackend b;
  b.send_wheel(0, 0);
  EXPECT_TRUE(b.wheel_calls.empty());
  b.send_wheel(-3, 2);
  ASSERT_EQ(b.wheel_calls.size(), 1u);
  // Three vertical and two horizontal notches travel together as five entries.
  EXPECT_EQ(b.wheel_calls[0].size(), 5u);
}

TEST(PlatformInput, KeyPressesLatchUntilThatKeyIsRead) {
  FakeBackend b;
  EXPECT_FALSE(b.key_pressed(Key::Escape));
  b.keys[size_t(Key::Escape)].pressed = true;
  b.keys[size_t(Key::Enter)].pressed = true;
  EXPECT_TRUE(b.key_pressed(Key::Escape));   // consumes both reports, latches Enter
  EXPECT_FALSE(b.key_pressed(Key::Escape));  // read once
  EXPECT_TRUE(b.key_pressed(Key::Enter));    // not lost by reading Escape
  EXPECT_FALSE(b.key_pressed(Key::Enter));
  // Only down is set, without a press, so these reads depend on the held state and do not use it
  // up.
  b.keys[size_t(Key::Enter)].down = true;  // held: every read says so
  EXPECT_TRUE(b.key_pressed(Key::Enter));
  EXPECT_TRUE(b.key_pressed(Key::Enter));
}

}  // namespace
}  // namespace tb::platform
