// Where a capture's pieces go on the screen: the "full" target under the pointer, the
// control bar beside the selected area, the wait before the grab. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/types.h"

namespace tb::capture {

using platform::MonitorInfo;
using platform::Point;
using platform::Rect;

// Time for the program's own windows to leave the screen before it is grabbed.
inline constexpr uint64_t kHideWaitMs = 280;

// The wait before the grab: the fixed pause plus the user's delay.
uint64_t capture_wait_ms(std::optional<uint32_t> delay_ms);

// Logical pixels times the scale factor, truncated toward zero and saturated to 32 bits;
// not-a-number gives 0.
int32_t scaled_px(double logical, double scale);

// Kind "full": the whole display (not its work area) of the first monitor holding the
// pointer, else the virtual screen.
Rect full_target(Point pointer, const std::vector<MonitorInfo>& monitors, const Rect& virtual_screen);

// The control bar: 600 x 64 logical pixels, 8 away from the selection, centred on it within
// the work area of the monitor that holds the selection's centre (else the virtual screen);
// below the selection when it fits, else above, else inside at its top.
inline constexpr double kBarWidth = 600, kBarHeight = 64, kBarMargin = 8;
Rect place_bar(const Rect& selection, double scale, const std::vector<MonitorInfo>& monitors,
               const Rect& virtual_screen);

}  // namespace tb::capture
