// The control bar of a scrolling or grids capture: a view window beside the selected
// area. X11 cannot leave a window out of screen grabs, so while the bar is open it fences
// every grab of the screen: when the grab would see the bar, the bar leaves the screen
// for that grab and comes back after it.
#pragma once

#include <string>

#include "capture/placement.h"
#include "ipc/shell.h"
#include "platform/platform.h"

namespace tb::capture {

inline constexpr const char* kBarTitle = "Tamberlyn scrolling capture";

// How long a grab waits for what lies under the bar to be painted again: polls 10 ms apart,
// at least kRepaintMinPolls of them unless the bar's pixels are seen gone, at most
// kRepaintMaxPolls (a window that never repaints costs 0.4 s per grab, not a hang).
inline constexpr int kRepaintPollMs = 10;
inline constexpr int kRepaintMinPolls = 6;
inline constexpr int kRepaintMaxPolls = 40;

// The label of the capture bar on the screen now ("" when none is open): a capture refused
// while another runs is told there, where the user is looking.
std::string open_bar_label();

class BarWindow final : public platform::GrabFence {
 public:
  BarWindow(ipc::Shell& shell, platform::Platform& screen) : shell_(shell), screen_(screen) {}
  ~BarWindow() override { close(); }
  BarWindow(const BarWindow&) = delete;
  BarWindow& operator=(const BarWindow&) = delete;

  // Opens the bar and places it beside the selection (screen pixels); false when the
  // window cannot be created. The bar view shows the window itself once it is ready.
  bool open(const Rect& selection);
  // Closes the bar and ends the fence; nothing when it is not open.
  void close();
  bool is_open() const { return !label_.empty(); }
  const std::string& label() const { return label_; }
  const Rect& rect() const { return rect_; }

  void before_grab(Rect area) override;
  void after_grab() override;

 private:
  ipc::Shell& shell_;
  platform::Platform& screen_;
  std::string label_;
  Rect rect_;
  bool hidden_ = false;
};

}  // namespace tb::capture
