/*
 * Simulates a scrolling page on a virtual clock. Wheel input changes an axis's target, shown()
 * works out from the clock how far the glide has come, and pixel_at() draws from that, so no frame
 * is stored between grabs. Scripted actions wait in timed_ until run_due() finds them due, mostly
 * as sleep_impl() moves the clock. Public and overridden methods take mu_ while the private
 * helpers, except set_pointer(), rely on the caller holding it. The mutex is recursive because
 * actions run under it and call public methods again.
 */
#include "platform/sim/sim_platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tb::platform::sim {

namespace {

// Scroll-bar thumbs never get shorter than this, as in real toolkits.
constexpr int64_t kMinThumb = 20;

// Takes 64-bit input so that a product or sum is limited before it is narrowed, not after it has
// wrapped.
int32_t clamp32(int64_t v, int32_t lo, int32_t hi) { return int32_t(std::clamp<int64_t>(v, lo, hi)); }

// Right and bottom edges are exclusive: a viewport at x 0 with width 800 holds x 0 to 799.
bool contains(Rect r, Point p) {
  return p.x >= r.x && p.y >= r.y && int64_t(p.x) < r.right() && int64_t(p.y) < r.bottom();
}

}  // namespace

SimPlatform::SimPlatform(SimConfig cfg) : cfg_(std::move(cfg)) {
  const Picture& d = cfg_.document;
  // The furthest offset still fills the viewport: 3000 document rows in a 600-row viewport give
  // 2400. A page that fits gives 0 and cannot scroll on that axis.
  ax_.max = std::max<int32_t>(0, int32_t(std::min<uint32_t>(d.w, INT32_MAX)) - cfg_.viewport.w);
  ay_.max = std::max<int32_t>(0, int32_t(std::min<uint32_t>(d.h, INT32_MAX)) - cfg_.viewport.h);
  // shown() and pixel_at() divide by frame_ms, so it must be positive.
  if (cfg_.frame_ms <= 0) cfg_.frame_ms = 1;
}

void SimPlatform::at(std::chrono::milliseconds t, std::function<void(SimPlatform&)> action) {
  std::lock_guard lock(mu_);
  // The sequence number settles ties: actions set for the same millisecond run in the order they
  // were added.
  timed_.push_back({t.count(), timed_seq_++, std::move(action)});
  run_due();
}

void SimPlatform::run_due() {
  // Actions may add further actions; run them in time order, each once.
  for (;;) {
    auto due = timed_.end();
    for (auto it = timed_.begin(); it != timed_.end(); ++it)
      if (it->at_ms <= clock_ms_ &&
          (due == timed_.end() || std::tie(it->at_ms, it->seq) < std::tie(due->at_ms, due->seq)))
        due = it;
    if (due == timed_.end()) return;
    // The action is moved out and erased before it runs, because it may call at() or sleep. Either
    // one re-enters run_due() and can change timed_, which would invalidate the iterator or run
    // the same action twice.
    auto action = std::move(due->action);
    timed_.erase(due);
    action(*this);
  }
}

void SimPlatform::user_press_key(Key k) {
  std::lock_guard lock(mu_);
  keys_[size_t(k)].pressed = true;
}

void SimPlatform::user_hold_key(Key k, bool down) {
  std::lock_guard lock(mu_);
  // Only the change from up to down counts as a press, so holding a key that is already down adds
  // none. Releasing it leaves an unread press in place.
  if (down && !keys_[size_t(k)].down) keys_[size_t(k)].pressed = true;
  keys_[size_t(k)].down = down;
}

void SimPlatform::user_wheel(int32_t vertical, int32_t horizontal) {
  std::lock_guard lock(mu_);
  if (!contains(cfg_.viewport, pointer_)) return;
  // A notch up (positive) shows earlier rows: the scroll offset goes down.
  scroll_by(false, clamp32(-int64_t(vertical) * cfg_.px_per_notch_v, INT32_MIN, INT32_MAX));
  scroll_by(true, clamp32(int64_t(horizontal) * cfg_.px_per_notch_h, INT32_MIN, INT32_MAX));
}

void SimPlatform::fail_grabs_from(uint64_t n, GrabError e) {
  std::lock_guard lock(mu_);
  // The number is compared with the count of grabs since construction, not since this call.
  fail_from_ = n;
  fail_error_ = e;
}

int32_t SimPlatform::shown(const Axis& a) const {
  const int64_t t = clock_ms_ - a.start_ms;
  if (cfg_.smooth_ms <= 0 || t >= cfg_.smooth_ms || a.from == a.target) return a.target;
  // The page paints once per frame: the glide advances in frame-sized jumps.
  const int64_t frame_t = (t / cfg_.frame_ms) * cfg_.frame_ms;
  // Example with smooth_ms 160 and frame_ms 16, gliding from 0 to 120: at 40 ms the frame time is
  // 32, u is 0.2, ease is 1 - 0.8^3 = 0.488, and the offset shown is 59.
  const double u = double(frame_t) / cfg_.smooth_ms;
  const double ease = 1.0 - (1.0 - u) * (1.0 - u) * (1.0 - u);
  return a.from + int32_t(std::lround((a.target - a.from) * ease));
}

void SimPlatform::scroll_by(bool horizontal, int32_t pixels) {
  Axis& a = horizontal ? ax_ : ay_;
  // Read before the target changes, so the new glide starts where the page is seen now and does
  // not jump.
  const int32_t now_shown = shown(a);
  // Pixels add to the old target, not to the shown offset, so quick notches add up in full even in
  // mid-glide.
  const int32_t target = clamp32(int64_t(a.target) + pixels, 0, a.max);
  // At the end of the page a further notch changes nothing, and a glide still under way keeps its
  // start time.
  if (target == a.target) return;
  a.from = now_shown;
  a.target = target;
  a.start_ms = clock_ms_;
}

void SimPlatform::set_scroll(int32_t x, int32_t y) {
  std::lock_guard lock(mu_);
  // With from equal to target, shown() returns the target whatever the start time, which also ends
  // a running glide.
  ax_.target = ax_.from = std::clamp(x, 0, ax_.max);
  ay_.target = ay_.from = std::clamp(y, 0, ay_.max);
}

SimPlatform::State SimPlatform::state() {
  std::lock_guard lock(mu_);
  State s;
  s.scroll_x = ax_.target;
  s.scroll_y = ay_.target;
  s.shown_x = shown(ax_);
  s.shown_y = shown(ay_);
  s.max_x = ax_.max;
  s.max_y = ay_.max;
  s.pointer = pointer_;
  s.wheel = wheel_;
  s.wheel_calls = wheel_calls_;
  s.pointer_moves = pointer_moves_;
  s.grabs = grabs_;
  s.clock = std::chrono::milliseconds(clock_ms_);
  s.slept = std::chrono::milliseconds(slept_ms_);
  return s;
}

// Needs a screen point inside the viewport and a non-empty document. The first layer that covers
// the point wins: vertical bar, horizontal bar, animation square, then page.
void SimPlatform::pixel_at(int32_t sx, int32_t sy, uint8_t* out) const {
  const Rect& v = cfg_.viewport;
  const Picture& d = cfg_.document;
  const int32_t vx = sx - v.x, vy = sy - v.y;  // inside the viewport
  const int32_t vw = v.w, vh = v.h;
  const int32_t ox = shown(ax_), oy = shown(ay_);

  // Scroll bars and the animation square sit over the content.
  const int32_t sb = cfg_.scrollbar;
  if (sb > 0 && ay_.max > 0 && vx >= vw - sb) {
    const int64_t track = vh;
    // Thumb and track have the ratio of viewport to page. For 600 of 3000 rows the thumb is 120
    // long, and at offset 1200 of 2400 it starts at 480 * 1200 / 2400 = 240.
    const int64_t thumb = std::max<int64_t>(kMinThumb, track * vh / std::max<int64_t>(1, int64_t(vh) + ay_.max));
    const int64_t top = (track - thumb) * oy / std::max(1, ay_.max);
    const bool on = vy >= top && vy < top + thumb;
    out[0] = out[1] = out[2] = on ? 96 : 224;
    out[3] = 255;
    return;
  }
  if (sb > 0 && ax_.max > 0 && vy >= vh - sb) {
    const int64_t track = vw;
    const int64_t thumb = std::max<int64_t>(kMinThumb, track * vw / std::max<int64_t>(1, int64_t(vw) + ax_.max));
    const int64_t left = (track - thumb) * ox / std::max(1, ax_.max);
    const bool on = vx >= left && vx < left + thumb;
    out[0] = out[1] = out[2] = on ? 96 : 224;
    out[3] = 255;
    return;
  }
  if (cfg_.animation > 0 && vx < cfg_.animation && vy < cfg_.animation) {
    // The colour depends on the frame number alone, so grabs within one frame agree. Frame 10
    // gives 114, 142, 130 after wrapping to 8 bits.
    const int64_t frame = clock_ms_ / cfg_.frame_ms;
    out[0] = uint8_t(frame * 37);
    out[1] = uint8_t(frame * 91);
    out[2] = uint8_t(frame * 13);
    out[3] = 255;
    return;
  }

  int64_t dx = int64_t(ox) + vx, dy = int64_t(oy) + vy;
  // Sticky rows replace only the row, so they still scroll sideways. The footer counts from the
  // document's end: row 599 of a 600-row viewport shows row 2999 of 3000.
  if (vy < cfg_.sticky_header)
    dy = vy;
  else if (vy >= vh - cfg_.sticky_footer)
    dy = int64_t(d.h) - (vh - vy);
  if (dx < 0 || dy < 0 || dx >= d.w || dy >= d.h) {
    out[0] = out[1] = out[2] = out[3] = 255;  // beyond a short page: blank paper
    return;
  }
  std::memcpy(out, d.row(uint32_t(dy)) + size_t(dx) * 4, 4);
  out[3] = 255;
}

// The area is in screen coordinates and the stride in bytes. Each pixel of the area is written,
// with the desktop colour where there is no page.
void SimPlatform::render_into(Rect area, uint8_t* dst, size_t stride) {
  const Rect& v = cfg_.viewport;
  const bool page = !cfg_.document.empty();
  for (int32_t y = 0; y < area.h; ++y) {
    uint8_t* row = dst + size_t(y) * stride;
    for (int32_t x = 0; x < area.w; ++x) {
      const int32_t sx = area.x + x, sy = area.y + y;
      uint8_t* px = row + size_t(x) * 4;
      if (page && contains(v, {sx, sy})) {
        pixel_at(sx, sy, px);
      } else {
        px[0] = cfg_.desktop.r;
        px[1] = cfg_.desktop.g;
        px[2] = cfg_.desktop.b;
        px[3] = 255;
      }
    }
  }
}

Picture SimPlatform::render_viewport() {
  std::lock_guard lock(mu_);
  const Rect v = cfg_.viewport;
  Picture p = Picture::white(uint32_t(std::max(0, v.w)), uint32_t(std::max(0, v.h)));
  if (!p.empty()) render_into(v, p.bytes.data(), p.stride());
  return p;
}

Rect SimPlatform::screen_bounds_impl() {
  std::lock_guard lock(mu_);
  return {0, 0, cfg_.screen_w, cfg_.screen_h};
}

GrabError SimPlatform::grab_impl(Rect area, uint8_t* dst, size_t stride) {
  std::lock_guard lock(mu_);
  run_due();
  ++grabs_;
  // The failing grab has already been counted, and dst is left unwritten.
  if (fail_error_ != GrabError::Ok && grabs_ >= fail_from_) return fail_error_;
  render_into(area, dst, stride);
  return GrabError::Ok;
}

std::vector<RawWindow> SimPlatform::windows_impl() {
  std::lock_guard lock(mu_);
  return cfg_.windows;
}

std::vector<RawMonitor> SimPlatform::monitors_impl() {
  std::lock_guard lock(mu_);
  return cfg_.monitors;
}

Rect SimPlatform::work_area_impl() {
  std::lock_guard lock(mu_);
  return cfg_.work_area.empty() ? Rect{0, 0, cfg_.screen_w, cfg_.screen_h} : cfg_.work_area;
}

Point SimPlatform::pointer_impl() {
  std::lock_guard lock(mu_);
  run_due();
  return pointer_;
}

void SimPlatform::set_pointer(Point p) {
  std::lock_guard lock(mu_);
  // The last valid position is one less than the size; the inner max keeps the clamp's range valid
  // for an empty screen.
  pointer_ = {std::clamp(p.x, 0, std::max(0, cfg_.screen_w - 1)), std::clamp(p.y, 0, std::max(0, cfg_.screen_h - 1))};
}

void SimPlatform::move_pointer_impl(Point p) {
  std::lock_guard lock(mu_);
  set_pointer(p);
  // Records the point as requested, while pointer_ holds the clamped one.
  pointer_moves_.push_back(p);
}

void SimPlatform::wheel_impl(std::span<const WheelNotch> notches) {
  std::lock_guard lock(mu_);
  ++wheel_calls_;
  for (const WheelNotch& n : notches) {
    wheel_.push_back(n);
    // Notches sent with the pointer off the viewport are still recorded, but scroll nothing.
    if (!contains(cfg_.viewport, pointer_)) continue;
    if (n.horizontal)
      scroll_by(true, n.sign * cfg_.px_per_notch_h);
    else
      scroll_by(false, -n.sign * cfg_.px_per_notch_v);
  }
}

std::array<KeyReport, kKeyCount> SimPlatform::keys_impl() {
  std::lock_guard lock(mu_);
  run_due();
  std::array<KeyReport, kKeyCount> out = keys_;
  // Clears the presses of all keys after the copy, so the caller must keep those it was not asked
  // about. The down state stays.
  for (KeyReport& k : keys_) k.pressed = false;
  return out;
}

void SimPlatform::sleep_impl(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  const int64_t end = clock_ms_ + d.count();
  slept_ms_ += d.count();
  // Scripted actions fire at their own time within the sleep, in order.
  for (;;) {
    int64_t next = end;
    for (const Timed& t : timed_)
      if (t.at_ms > clock_ms_ && t.at_ms < next) next = t.at_ms;
    // The clock hops from one action time to the next: a sleep of 100 with actions at 30 and 70
    // stops at 30, 70 and 100. An action may itself sleep past the end, and the max then keeps the
    // clock from going back.
    clock_ms_ = std::max(clock_ms_, next);
    run_due();
    if (next == end) return;
  }
}

std::chrono::nanoseconds SimPlatform::now_impl() {
  std::lock_guard lock(mu_);
  return std::chrono::milliseconds(clock_ms_);
}

}  // namespace tb::platform::sim
