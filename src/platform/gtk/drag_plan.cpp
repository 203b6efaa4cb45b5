#include "platform/gtk/drag_plan.h"

#include <cmath>

namespace tb::gtk {

namespace {

WindowOrigin moved_by(WindowOrigin w, ScreenPoint from, ScreenPoint to) {
  return {w.x + int(std::lround(to.x - from.x)), w.y + int(std::lround(to.y - from.y))};
}

}  // namespace

DragPlan plan_drag(const std::optional<PressRecord>& press, bool button_held, ScreenPoint pointer,
                   WindowOrigin window) {
  DragPlan p;
  if (!press) {
    p.from = pointer;
    p.window = window;
    return p;
  }
  if (press->released || !button_held) {
    // A flick: the button came up before the drag could begin. The window still travels the
    // whole way, to where the button came up (or, when that was not seen, where the pointer is).
    p.kind = DragPlan::Kind::MoveTo;
    p.to = moved_by(press->window, press->at, press->released.value_or(pointer));
    return p;
  }
  p.from = press->at;
  p.window = press->window;
  return p;
}

}  // namespace tb::gtk
