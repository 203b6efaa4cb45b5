#include "capture/bar.h"

#include <chrono>
#include <mutex>

#include "platform/rules.h"

namespace tb::capture {

namespace {

// At most one capture runs at a time, so at most one bar is open.
std::mutex g_open_bar_mu;
std::string g_open_bar;

void set_open_bar(const std::string& label, bool open) {
  std::lock_guard lock(g_open_bar_mu);
  if (open) {
    g_open_bar = label;
  } else if (g_open_bar == label) {
    g_open_bar.clear();
  }
}

}  // namespace

std::string open_bar_label() {
  std::lock_guard lock(g_open_bar_mu);
  return g_open_bar;
}

bool BarWindow::open(const Rect& selection) {
  close();
  ipc::Shell::ViewWindow w = shell_.open_view_window("bar", kBarTitle);
  if (!w.error.empty()) return false;
  const double scale = shell_.scale_factor(w.label).value_or(1.0);
  rect_ = place_bar(selection, scale, screen_.list_monitors(), screen_.virtual_screen());
  shell_.set_window_rect(w.label, state::Rect{rect_.x, rect_.y, rect_.w, rect_.h});
  label_ = std::move(w.label);
  screen_.set_grab_fence(this);
  set_open_bar(label_, true);
  return true;
}

void BarWindow::close() {
  if (label_.empty()) return;
  set_open_bar(label_, false);
  screen_.set_grab_fence(nullptr);
  shell_.close_window(label_);
  label_.clear();
}

void BarWindow::before_grab(Rect area) {
  hidden_ = false;
  // Where the bar is now: the user may have dragged it since it was placed.
  Rect bar = rect_;
  if (std::optional<state::Rect> now = shell_.window_rect(label_)) bar = Rect{now->x, now->y, now->w, now->h};
  const std::optional<Rect> part = platform::intersect(bar, area);
  if (!part) return;
  // What the bar looks like now, to see it gone; grabs made here are not fenced.
  const platform::GrabResult with_bar = screen_.grab_rect(*part);
  if (!shell_.unmap_now(label_)) return;  // not on the screen (yet)
  hidden_ = true;
  // Without a compositor the place the bar leaves keeps its pixels until the window under
  // it repaints: wait until they are gone and steady.
  platform::GrabResult prev;
  for (int i = 0; i < kRepaintMaxPolls; ++i) {
    screen_.sleep(std::chrono::milliseconds(kRepaintPollMs));
    platform::GrabResult now = screen_.grab_rect(*part);
    if (!now.ok()) return;
    const bool steady = prev.ok() && now.picture.bytes == prev.picture.bytes;
    const bool gone = !with_bar.ok() || now.picture.bytes != with_bar.picture.bytes;
    if (steady && (gone || i + 1 >= kRepaintMinPolls)) return;
    prev = std::move(now);
  }
}

void BarWindow::after_grab() {
  if (!hidden_) return;
  hidden_ = false;
  shell_.show_window(label_);
}

}  // namespace tb::capture
