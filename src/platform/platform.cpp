/*
 * Checks and clips each request, passes it to a backend hook and packs the answer into the public
 * types. Grabs and holds call the hook between before_grab and after_grab of the fence, when one
 * is set; a thread-local flag keeps a grab made inside before_grab from entering the fence again.
 * Held pixels are known here only by the backend's ids, which hold_rect hands out and drop_held
 * gives back. Key latches are shared state under a mutex, because one backend report covers all
 * keys while key_pressed answers for one.
 */
#include "platform/platform.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/rules.h"

namespace tb::platform {

std::string_view grab_error_text(GrabError e) {
  switch (e) {
    case GrabError::Ok: return "";
    case GrabError::EmptyRect: return "empty rectangle";
    case GrabError::NoScreen: return "no screen device context";
    case GrabError::CopyFailed: return "screen copy failed";
    case GrabError::TooLarge: return "rectangle too large";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return "screen copy failed";
}

namespace {

// A scroll capture keeps every frame, so each grab lands on fresh memory and pays one
// page fault per 4 KiB while it is first written. Asking for transparent huge pages on
// the still untouched buffer turns ~2000 faults of a full-HD frame into a handful.
void advise_huge_pages(uint8_t* p, size_t n) {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  // Rounds the start up and the end down to 2 MiB, so only whole huge pages inside the buffer are
  // named. A buffer at 5 MiB of 8 MiB length gives 6 to 12 MiB; a small one may leave nothing.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint only
}

// Grabs that a fence makes while it clears the screen are not fenced again.
thread_local bool tl_in_fence = false;

}  // namespace

GrabResult Platform::grab_rect(Rect r) {
  GrabResult out;
  if (r.w <= 0 || r.h <= 0) {
    out.error = GrabError::EmptyRect;
    return out;
  }
  size_t bytes = 0;
  // Both sides are positive here, so the unsigned casts keep their values, and the 64-bit product
  // cannot wrap.
  if (uint64_t(r.w) * uint64_t(r.h) > kMaxGrabPixels || !stitch2d::rgba_size(uint32_t(r.w), uint32_t(r.h), &bytes)) {
    out.error = GrabError::TooLarge;
    return out;
  }
  const Rect screen = screen_bounds_impl();
  const std::optional<Rect> inside = intersect(r, screen);
  std::vector<uint8_t> px;
  // Reserving allocates without writing, so the advice comes before the first touch; assign or
  // resize then fills the same allocation.
  px.reserve(bytes);
  advise_huge_pages(px.data(), bytes);
  if (!inside || *inside != r) {
    // Part of the rectangle lies off the screen: that part is opaque black.
    px.assign(bytes, 0);
    for (size_t i = 3; i < bytes; i += 4) px[i] = 255;
  } else {
    px.resize(bytes);
  }
  if (inside) {
    const size_t stride = size_t(r.w) * 4;
    // Rows keep the stride of the whole rectangle, so the clipped part lands in its place. For r
    // at (-10, -5), 100 wide, and a screen starting at (0, 0), the offset is 5 * 400 + 10 * 4 =
    // 2040 bytes.
    uint8_t* dst = px.data() + size_t(inside->y - r.y) * stride + size_t(inside->x - r.x) * 4;
    // Loaded once, so before_grab and after_grab reach the same fence even if set_grab_fence swaps
    // it in between.
    GrabFence* fence = tl_in_fence ? nullptr : fence_.load();
    if (fence) {
      tl_in_fence = true;
      fence->before_grab(*inside);
      tl_in_fence = false;
    }
    const GrabError e = grab_impl(*inside, dst, stride);
    if (fence) fence->after_grab();
    if (e != GrabError::Ok) {
      out.error = e;
      return out;
    }
  } else if (screen.empty()) {
    // Only an empty screen is an error here; a rectangle wholly off a real screen succeeds as an
    // all-black picture.
    out.error = GrabError::NoScreen;
    return out;
  }
  out.picture = Picture::make(uint32_t(r.w), uint32_t(r.h), std::move(px));
  return out;
}

HeldGrab Platform::hold_rect(Rect r, Tint tint) {
  HeldGrab out;
  if (r.empty() || uint64_t(r.w) * uint64_t(r.h) > kMaxGrabPixels) return out;
  const std::optional<Rect> inside = intersect(r, screen_bounds_impl());
  if (!inside || *inside != r) return out;
  GrabFence* fence = tl_in_fence ? nullptr : fence_.load();
  if (fence) {
    tl_in_fence = true;
    fence->before_grab(r);
    tl_in_fence = false;
  }
  const HeldIds ids = hold_impl(r, tint);
  if (fence) fence->after_grab();
  // after_grab has already run by now, so a failed hold still closes the fence.
  if (!ids.id) return out;
  out.id = ids.id;
  out.shown = ids.shown;
  out.area = r;
  return out;
}

GrabResult Platform::read_held(const HeldGrab& h) {
  GrabResult out;
  size_t bytes = 0;
  if (!h.held() || h.area.empty() || !stitch2d::rgba_size(uint32_t(h.area.w), uint32_t(h.area.h), &bytes)) {
    out.error = GrabError::CopyFailed;
    return out;
  }
  std::vector<uint8_t> px;
  px.reserve(bytes);
  advise_huge_pages(px.data(), bytes);
  px.resize(bytes);
  // The held copy has its own origin, so the area starts at (0, 0) and not at its old place on the
  // screen.
  out.error = read_held_impl(h.id, {0, 0, h.area.w, h.area.h}, px.data(), size_t(h.area.w) * 4);
  if (out.ok()) out.picture = Picture::make(uint32_t(h.area.w), uint32_t(h.area.h), std::move(px));
  return out;
}

void Platform::drop_held(const HeldGrab& h) {
  // The handle is const and still says held() afterwards, so callers must not read or show it
  // again.
  if (h.held()) drop_held_impl(h.id);
}

bool Platform::show_held(const HeldGrab& h, uint64_t window, Point at) {
  return h.held() && h.shown && window && show_held_impl(h.shown, window, at);
}

Rect Platform::virtual_screen() { return screen_bounds_impl(); }

std::vector<WindowEntry> Platform::list_windows() {
  std::vector<WindowEntry> out;
  for (const RawWindow& w : windows_impl())
    if (std::optional<WindowEntry> e = window_entry(w)) out.push_back(std::move(*e));
  return out;
}

std::vector<MonitorInfo> Platform::list_monitors() {
  return monitor_list(monitors_impl(), work_area_impl(), screen_bounds_impl());
}

Point Platform::pointer() { return pointer_impl(); }

void Platform::move_pointer(Point p) { move_pointer_impl(clamp_to_screen(p, screen_bounds_impl())); }

void Platform::send_wheel(int32_t vertical, int32_t horizontal) {
  const std::vector<WheelNotch> notches = wheel_notches(vertical, horizontal);
  if (!notches.empty()) wheel_impl(notches);
}

bool Platform::key_pressed(Key k) {
  std::lock_guard lock(latch_mutex_);
  // A report covers only the time since the previous one, so presses of all keys are latched here,
  // whichever key was asked for. If A is tapped and B is read first, A stays latched until
  // key_pressed(A). The lock keeps report and latches together.
  const std::array<KeyReport, kKeyCount> now = keys_impl();
  for (int i = 0; i < kKeyCount; ++i)
    if (now[size_t(i)].pressed) latched_[size_t(i)] = true;
  const size_t i = size_t(k);
  const bool result = now[i].down || latched_[i];
  latched_[i] = false;
  return result;
}

void Platform::sleep(std::chrono::milliseconds d) {
  if (d.count() > 0) sleep_impl(d);
}

std::chrono::nanoseconds Platform::now() { return now_impl(); }

std::chrono::nanoseconds steady_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void steady_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace tb::platform
