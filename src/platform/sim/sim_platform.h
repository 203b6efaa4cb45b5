// A simulated screen for deterministic tests of the capture engines: a desktop with one
// scrollable viewport showing a long document, wheel input that scrolls it (optionally
// smoothly, frame by frame over virtual time), a scripted pointer and keys, and a virtual
// clock that only sleep() advances. No display, no threads, no real time.
//
// The document is any Picture, as if the whole page were rendered at once. The viewport
// shows the document window [scroll_x, scroll_x + vw) x [scroll_y, scroll_y + vh); a sticky
// header (the document's top rows) and footer (its bottom rows) stay at the viewport's top
// and bottom edges; scroll bars are drawn over the content's right and bottom edges.
//
// All calls may come from any thread, but there is one clock: every sleep() advances it,
// whoever sleeps. A second thread that should act at a virtual time uses at() instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tb::platform::sim {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct SimConfig {
  int32_t screen_w = 1920;
  int32_t screen_h = 1080;
  Rgba desktop{40, 44, 52, 255};  // what the screen shows outside the viewport

  Picture document;               // the page; an empty one shows the desktop
  Rect viewport{0, 0, 800, 600};  // where the page is seen on the screen

  int32_t px_per_notch_v = 120;  // scroll distance of one wheel notch
  int32_t px_per_notch_h = 120;
  // Smooth scrolling: each notch glides to its target over this time, one new frame every
  // frame_ms (an ease-out curve). 0 scrolls at once.
  int32_t smooth_ms = 0;
  int32_t frame_ms = 16;

  int32_t sticky_header = 0;  // document rows that stay at the viewport's top
  int32_t sticky_footer = 0;  // document rows that stay at the viewport's bottom
  int32_t scrollbar = 0;      // scroll-bar thickness in pixels, 0 for none
  // A square in the viewport's top-left corner whose colour changes every frame, like an
  // endless animation; 0 for none.
  int32_t animation = 0;

  std::vector<RawWindow> windows;  // reported as they are; the base applies the filters
  std::vector<RawMonitor> monitors;
  Rect work_area{0, 0, 0, 0};  // empty: the whole screen
};

class SimPlatform : public Platform {
 public:
  explicit SimPlatform(SimConfig cfg);

  // --- scripting (all times are virtual, from 0 at construction)
  // Runs `action` once the clock reaches `at` (during a sleep, or at once when already due).
  void at(std::chrono::milliseconds at, std::function<void(SimPlatform&)> action);
  // The user moves the pointer (the program is not told).
  void user_move_pointer(Point p) { set_pointer(p); }
  // The user presses and releases a key; it stays latched until key_pressed reads it.
  void user_press_key(Key k);
  void user_hold_key(Key k, bool down);
  // The user turns the wheel by hand: scrolls like send_wheel when the pointer is over the
  // viewport, but is not recorded as program input.
  void user_wheel(int32_t vertical, int32_t horizontal);
  // Grabs from number `n` on (1 = the first) fail with `e`; GrabError::Ok clears it.
  void fail_grabs_from(uint64_t n, GrabError e);

  // --- inspection
  struct State {
    int32_t scroll_x = 0, scroll_y = 0;  // where the wheel has sent the page
    int32_t shown_x = 0, shown_y = 0;    // what a grab shows now (mid-glide)
    int32_t max_x = 0, max_y = 0;        // the far ends
    Point pointer;
    std::vector<WheelNotch> wheel;     // every notch the program sent
    uint64_t wheel_calls = 0;          // batches, one per send_wheel with notches
    std::vector<Point> pointer_moves;  // every move_pointer of the program
    uint64_t grabs = 0;
    std::chrono::milliseconds clock{0};
    std::chrono::milliseconds slept{0};  // total of all sleeps
  };
  State state();
  // Sets the scroll position at once (clamped), as if the page had been opened there.
  void set_scroll(int32_t x, int32_t y);
  // Renders the viewport's content (without the desktop) at the current time.
  Picture render_viewport();

 protected:
  Rect screen_bounds_impl() override;
  GrabError grab_impl(Rect area, uint8_t* dst, size_t stride) override;
  std::vector<RawWindow> windows_impl() override;
  std::vector<RawMonitor> monitors_impl() override;
  Rect work_area_impl() override;
  Point pointer_impl() override;
  void move_pointer_impl(Point p) override;
  void wheel_impl(std::span<const WheelNotch> notches) override;
  std::array<KeyReport, kKeyCount> keys_impl() override;
  void sleep_impl(std::chrono::milliseconds d) override;
  std::chrono::nanoseconds now_impl() override;

 private:
  struct Axis {
    int32_t target = 0;    // where the page will settle
    int32_t from = 0;      // where the glide started
    int64_t start_ms = 0;  // when it started
    int32_t max = 0;
  };
  struct Timed {
    int64_t at_ms;
    uint64_t seq;
    std::function<void(SimPlatform&)> action;
  };

  void set_pointer(Point p);
  void scroll_by(bool horizontal, int32_t pixels);
  int32_t shown(const Axis& a) const;
  void run_due();
  void render_into(Rect area, uint8_t* dst, size_t stride);
  void pixel_at(int32_t sx, int32_t sy, uint8_t* out) const;

  std::recursive_mutex mu_;
  SimConfig cfg_;
  Axis ax_, ay_;
  int64_t clock_ms_ = 0;
  int64_t slept_ms_ = 0;
  Point pointer_;
  std::vector<WheelNotch> wheel_;
  uint64_t wheel_calls_ = 0;
  std::vector<Point> pointer_moves_;
  uint64_t grabs_ = 0;
  uint64_t fail_from_ = 0;
  GrabError fail_error_ = GrabError::Ok;
  std::array<KeyReport, kKeyCount> keys_{};
  std::vector<Timed> timed_;
  uint64_t timed_seq_ = 0;
};

// A page for tests: white paper with lines of text-like marks (dark words of varying
// widths), coloured blocks and a little noise, all derived from `seed`; no two rows alike,
// so every scroll offset can be told apart.
Picture make_test_page(uint32_t w, uint32_t h, uint32_t seed);

}  // namespace tb::platform::sim
