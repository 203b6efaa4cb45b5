// Plain value types of the platform layer: screen rectangles, points, windows, monitors, keys.
// All coordinates are physical pixels of the virtual screen; the top-left of the X root is 0, 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tb::platform {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  bool operator==(const Rect&) const = default;
  bool empty() const { return w <= 0 || h <= 0; }
  // Edges in 64 bits: x + w of two 32-bit values may not fit 32 bits.
  int64_t right() const { return int64_t(x) + w; }
  int64_t bottom() const { return int64_t(y) + h; }
  int64_t area() const { return int64_t(w) * h; }
};

// One capturable top-level window, topmost first in a list.
struct WindowEntry {
  std::string title;        // UTF-8, at most 255 UTF-16 units of the original
  std::vector<Rect> parts;  // inner areas, largest first
  Rect r;                   // the window's outer rectangle, frame included
  bool operator==(const WindowEntry&) const = default;
};

struct MonitorInfo {
  Rect rect;  // the whole display
  Rect work;  // without panels and docks
  bool primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

// A colour laid over pixels, `a` of 255 of it: each channel c becomes about
// (c * (255 - a) + v * a) / 255.
struct Tint {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

// The keys the capture engines watch. Enter means either Enter key (main or keypad).
enum class Key : uint8_t { Escape, Enter };
inline constexpr int kKeyCount = 2;

}  // namespace tb::platform
