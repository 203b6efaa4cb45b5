// What a scroll run needs of the machine: grabs of one rectangle, wheel input, the
// pointer, the Esc and Enter keys, sleeping and a monotonic clock. The real screen
// and a simulated one (tests) implement it; the run's logic sees nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "stitch2d/picture.h"

namespace tb::scroll {

using stitch2d::Picture;

// Physical pixels of the virtual screen.
struct Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

struct Point {
  int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

enum class Key { Escape, Enter };

// A grab: the picture, or the platform's error text.
struct Grab {
  bool ok = false;
  Picture picture;
  std::string error;
  static Grab of(Picture p) { return {true, std::move(p), {}}; }
  static Grab fail(std::string e) { return {false, {}, std::move(e)}; }
};

class ScrollIo {
 public:
  virtual ~ScrollIo() = default;
  virtual Grab grab(const Rect& r) = 0;
  // |v| vertical notches then |h| horizontal ones, in one input call; v > 0 scrolls
  // up, h > 0 right. Nothing is sent when both are 0.
  virtual void send_wheel(int32_t v, int32_t h) = 0;
  virtual Point pointer() = 0;
  virtual void set_pointer(Point p) = 0;
  // True when the key is down now or was pressed since the previous query of it.
  virtual bool key_hit(Key k) = 0;
  virtual void sleep_ms(uint32_t ms) = 0;
  virtual uint64_t now_ms() = 0;  // monotonic
  // Calls fire once, from another thread, after the given seconds; false when no
  // thread could be started.
  virtual bool start_timer(uint64_t seconds, std::function<void()> fire) = 0;
};

}  // namespace tb::scroll
