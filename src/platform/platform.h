// The operating system as the capture engines see it: screen grabs, windows, monitors,
// pointer, wheel, keys and time. Engines take a Platform& and never include X11.
//
// Policy lives here, translation in the backends: the public calls are non-virtual and
// apply the shared rules (empty rectangles, clipping, window filters, key latches); each
// backend fills only the protected *_impl hooks. Backends: x11/ (the real screen) and
// sim/ (a virtual screen with a scrollable document and a virtual clock, for tests).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"
#include "stitch2d/picture.h"

namespace tb::platform {

using stitch2d::Picture;

enum class GrabError : uint8_t { Ok, EmptyRect, NoScreen, CopyFailed, TooLarge };
// "empty rectangle", "no screen device context", "screen copy failed", "rectangle too large".
std::string_view grab_error_text(GrabError e);

struct GrabResult {
  Picture picture;  // w x h, RGBA, every pixel opaque, when ok()
  GrabError error = GrabError::Ok;
  bool ok() const { return error == GrabError::Ok; }
  std::string_view error_text() const { return grab_error_text(error); }
};

// Part of the screen kept in the display server, copied there at one moment: a window can
// show it without the pixels passing through this process, and read_held gives the same
// pixels to the program.
struct HeldGrab {
  uint64_t id = 0;  // the backend's name of the kept pixels (an X pixmap); 0: nothing held
  // The same pixels with the tint of the hold laid over, for showing; 0 when the backend
  // could not make them (a window tints the held pixels itself then).
  uint64_t shown = 0;
  Rect area;  // where on the screen they were
  bool held() const { return id != 0; }
};

// What a backend reports of one top-level window before the shared filters run.
struct RawWindow {
  std::string title;     // UTF-8 as read; the base cuts it to the title limit
  Rect r;                // outer rectangle, frame included
  bool visible = false;  // mapped and viewable
  bool minimised = false;
  bool own_process = false;       // belongs to this process
  bool hidden_elsewhere = false;  // on another desktop (the nearest thing to "cloaked")
  bool tool = false;              // utility, toolbar, menu and similar helper windows
  struct Child {
    Rect r;
    bool visible = false;
  };
  std::vector<Child> descendants;  // every descendant, depth first, topmost first
};

struct RawMonitor {
  Rect rect;
  bool primary = false;
};

// One wheel notch: +1 up or right, -1 down or left.
struct WheelNotch {
  bool horizontal = false;
  int8_t sign = 0;
  bool operator==(const WheelNotch&) const = default;
};

// Something of our own on the screen that must stay out of grabs, where the window system
// cannot leave it out by itself (X11 has no capture exclusion). Called around every grab
// with the part of the screen grabbed; grabs made inside before_grab are not fenced again.
class GrabFence {
 public:
  virtual ~GrabFence() = default;
  virtual void before_grab(Rect area) = 0;
  virtual void after_grab() = 0;
};

// A key as a backend sees it between two reports.
struct KeyReport {
  bool down = false;     // held now
  bool pressed = false;  // went down at least once since the backend's previous report
};

class Platform {
 public:
  virtual ~Platform() = default;
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // --- screen
  // Exactly w x h pixels of the virtual screen at (x, y), RGBA, alpha 255. What lies outside
  // the screen comes out opaque black; w or h <= 0 fails with "empty rectangle" before any
  // screen access.
  GrabResult grab_rect(Rect r);
  // Copies r of the screen, inside the grab fence, into the display server's memory, where it
  // stays until drop_held. Nothing is held when the backend cannot keep pixels there, or r is
  // empty or not wholly on the screen: grab_rect serves then.
  HeldGrab hold_rect(Rect r, Tint tint = {});
  // The held pixels as grab_rect gives them (w x h, RGBA, opaque).
  GrabResult read_held(const HeldGrab& h);
  void drop_held(const HeldGrab& h);
  // Shows the held pixels, tinted, in a window of this display at once: as its background,
  // the window moved to `at` (physical pixels), before its own program has drawn anything.
  // The window keeps that background while it lives. False when it cannot (no tinted copy,
  // the window gone).
  bool show_held(const HeldGrab& h, uint64_t window, Point at);
  // The bounds of the whole virtual screen (the X root).
  Rect virtual_screen();
  // Gives back memory kept for the next grab (a shared segment the size of the last one);
  // the next grab makes it again. For the end of a run, before a large composition.
  void release_grab_memory() { release_grab_memory_impl(); }
  // Every later grab runs inside the fence; null removes it. The fence must outlive its use.
  void set_grab_fence(GrabFence* fence) { fence_.store(fence); }

  // Capturable top-level windows of other processes, topmost first: visible, not minimised,
  // not on another desktop, at least 40 x 30, helper windows only with a title.
  std::vector<WindowEntry> list_windows();
  // The displays; work areas without panels. Never empty: one display covers the virtual
  // screen when the backend reports none.
  std::vector<MonitorInfo> list_monitors();

  // --- input
  Point pointer();
  void move_pointer(Point p);
  // |vertical| notches (positive up, negative down), then |horizontal| notches (positive
  // right, negative left), delivered to the window under the pointer in one batch.
  // Nothing at all is sent for (0, 0).
  void send_wheel(int32_t vertical, int32_t horizontal);
  // True when the key is down now or was pressed since the previous key_pressed of the
  // same key. The first read after start reports any press since the platform opened.
  bool key_pressed(Key k);

  // --- time (monotonic)
  void sleep(std::chrono::milliseconds d);
  std::chrono::nanoseconds now();

 protected:
  // The bounds of the screen; grabs are clipped to it before grab_impl runs.
  virtual Rect screen_bounds_impl() = 0;
  // Writes the pixels of `area` (inside the screen bounds, not empty) as RGBA with alpha
  // 255 into dst, row by row, `stride` bytes apart. NoScreen or CopyFailed on failure.
  virtual GrabError grab_impl(Rect area, uint8_t* dst, size_t stride) = 0;
  virtual void release_grab_memory_impl() {}
  // Copies `area` (inside the screen bounds, not empty) into the display server, and a tinted
  // copy when it can; their ids there (id 0 when it cannot hold).
  struct HeldIds {
    uint64_t id = 0, shown = 0;
  };
  virtual HeldIds hold_impl(Rect area, Tint tint) {
    (void)area;
    (void)tint;
    return {};
  }
  virtual bool show_held_impl(uint64_t shown, uint64_t window, Point at) {
    (void)shown;
    (void)window;
    (void)at;
    return false;
  }
  // Writes the held pixels (`size` is the held area's) as grab_impl does.
  virtual GrabError read_held_impl(uint64_t id, Rect size, uint8_t* dst, size_t stride) {
    (void)id;
    (void)size;
    (void)dst;
    (void)stride;
    return GrabError::CopyFailed;
  }
  virtual void drop_held_impl(uint64_t id) { (void)id; }
  virtual std::vector<RawWindow> windows_impl() = 0;
  // Monitors and the work area of the desktop (the virtual screen when there is none).
  virtual std::vector<RawMonitor> monitors_impl() = 0;
  virtual Rect work_area_impl() = 0;
  virtual Point pointer_impl() = 0;
  virtual void move_pointer_impl(Point p) = 0;
  virtual void wheel_impl(std::span<const WheelNotch> notches) = 0;
  // Reports every watched key at once, so reading one key never loses a press of another.
  virtual std::array<KeyReport, kKeyCount> keys_impl() = 0;
  virtual void sleep_impl(std::chrono::milliseconds d) = 0;
  virtual std::chrono::nanoseconds now_impl() = 0;

 private:
  std::atomic<GrabFence*> fence_{nullptr};
  std::mutex latch_mutex_;
  std::array<bool, kKeyCount> latched_{};
};

// Monotonic clock and sleep of the real system, shared by real backends.
std::chrono::nanoseconds steady_now();
void steady_sleep(std::chrono::milliseconds d);

}  // namespace tb::platform
