/*
 * Runs plan_drag over a table of presses and button states and compares the whole plan, so a wrong
 * kind and a stray coordinate both fail. The pointer and the present window origin are the same in
 * every case, which leaves the press record and the button to decide.
 */
#include "platform/gtk/drag_plan.h"

#include <gtest/gtest.h>

using namespace tb::gtk;

TEST(DragPlan, DragsAreMeasuredFromThePressTheWindowSaw) {
  using K = DragPlan::Kind;
  const PressRecord held{{100, 200}, {80, 150}, std::nullopt};
  // Release minus press is (60, -30); added to the origin at the press, (80, 150), that gives
  // (140, 120).
  const PressRecord flicked{{100, 200}, {80, 150}, ScreenPoint{160, 170}};
  struct Case {
    const char* what;
    std::optional<PressRecord> press;
    bool button_held;
    DragPlan want;
  };
  const ScreenPoint pointer{300, 400};
  const WindowOrigin now{90, 160};
  const Case cases[] = {
      {"no press seen: from the pointer and the window as they are", std::nullopt, true, {K::Follow, pointer, now, {}}},
      {"button still held: from the press, with the window where it was then",
       held,
       true,
       {K::Follow, {100, 200}, {80, 150}, {}}},
      {"released before the drag began: moved by the whole travel to the release",
       flicked,
       false,
       {K::MoveTo, {}, {}, {140, 120}}},
      {"release seen although the button reads as held again: the seen release counts",
       flicked,
       true,
       {K::MoveTo, {}, {}, {140, 120}}},
      {"button up but its release not seen: moved to where the pointer is",
       held,
       false,
       {K::MoveTo, {}, {}, {280, 350}}},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_drag(c.press, c.button_held, pointer, now), c.want) << c.what;
}
