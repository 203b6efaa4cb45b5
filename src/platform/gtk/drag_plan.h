// How a window drag asked for by its page begins. The page asks only after the pointer has
// moved past its click threshold (and, for a quick flick, after the button is up), so by
// then the pointer is already away from the press: a drag measured from there would leave
// the window behind the pointer, or not move it at all. The press the window saw is the
// drag's true start.
#pragma once

#include <optional>

namespace tb::gtk {

struct ScreenPoint {
  double x = 0, y = 0;  // root-window coordinates
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};
struct WindowOrigin {
  int x = 0, y = 0;
  friend bool operator==(const WindowOrigin&, const WindowOrigin&) = default;
};

// The last primary-button press on a window's page and, once it came, its release.
struct PressRecord {
  ScreenPoint at;
  WindowOrigin window;  // where the window was at the press
  std::optional<ScreenPoint> released;
};

struct DragPlan {
  enum class Kind {
    Follow,  // the window follows the pointer: window + (pointer - from) while the button is held
    MoveTo,  // the drag is already over: the window goes to `to` at once
  };
  Kind kind = Kind::Follow;
  ScreenPoint from;     // Follow: where the pointer's travel is measured from
  WindowOrigin window;  // Follow: the window's place at `from`
  WindowOrigin to;      // MoveTo
  friend bool operator==(const DragPlan&, const DragPlan&) = default;
};

// `press`: what the window saw (none: no press reached it); `button_held`: the primary button
// is down now; `pointer` and `window`: where they are now.
DragPlan plan_drag(const std::optional<PressRecord>& press, bool button_held, ScreenPoint pointer, WindowOrigin window);

}  // namespace tb::gtk
