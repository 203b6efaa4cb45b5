// The shared rules of the platform layer as pure functions, so they are tested without a
// screen. Platform (platform.h) applies them to what its backend reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/types.h"

namespace tb::platform {

// A window smaller than this is no capture target (too small to click in the overlay).
inline constexpr int32_t kMinWindowW = 40;
inline constexpr int32_t kMinWindowH = 30;
// Inner areas smaller than this are too small to be worth snapping to.
inline constexpr int32_t kMinPartW = 80;
inline constexpr int32_t kMinPartH = 60;
// Parts collected per window before filtering: bounds the overlay's hit testing.
inline constexpr size_t kMaxParts = 200;
// A part may overhang its window by this much (frames and shadows round differently).
inline constexpr int32_t kPartSlack = 2;
// Window titles are cut to this many UTF-16 units, as a 256-unit buffer holds.
inline constexpr size_t kMaxTitleUnits = 255;
// One grab may not exceed 2^28 pixels (1 GiB of RGBA, a 16384 x 16384 screen): larger
// requests are refused before allocating.
inline constexpr uint64_t kMaxGrabPixels = uint64_t(1) << 28;

// The part of r inside bounds, or nothing when they do not overlap.
std::optional<Rect> intersect(Rect a, Rect b);

// Adds a candidate part: skipped when invisible, smaller than the part minimum, already
// present with the same rectangle, or when parts already holds kMaxParts.
void collect_part(std::vector<Rect>& parts, Rect candidate, bool visible);
// Keeps, in order, the parts that differ from r and lie within r grown by kPartSlack.
void retain_inner_children(std::vector<Rect>& parts, Rect r);
// Largest area first; equal areas keep their order.
void sort_parts(std::vector<Rect>& parts);

// The title cut to kMaxTitleUnits UTF-16 units. Invalid UTF-8 and a surrogate pair cut in
// half become U+FFFD.
std::string window_title(std::string_view utf8);

// The window as listed, or nothing when a filter leaves it out.
std::optional<WindowEntry> window_entry(const RawWindow& w);

// Monitors with their work areas: each display's work area is its overlap with the
// desktop's work area (the display itself when they do not overlap). No display at all
// gives one primary display over the virtual screen; without a primary one, the display
// at the origin (else the first) is primary.
std::vector<MonitorInfo> monitor_list(const std::vector<RawMonitor>& raw, Rect work_area, Rect virtual_screen);

// Notches per axis of one send_wheel: more is never a real scroll step (30 is the engine's
// largest) and would only build a huge batch from a mistyped number.
inline constexpr uint32_t kMaxWheelNotches = 1000;

// The wheel notches of send_wheel(vertical, horizontal), vertical ones first, each axis
// capped at kMaxWheelNotches.
std::vector<WheelNotch> wheel_notches(int32_t vertical, int32_t horizontal);

// The nearest point of the screen: pointer positions travel as 16-bit numbers, so one
// far outside would wrap to the opposite side. An empty screen leaves p as it is.
Point clamp_to_screen(Point p, Rect screen);

}  // namespace tb::platform
