// The machine as a scroll run sees it: the platform layer (grabs, wheel, pointer,
// keys, sleep, clock) in the run's units of milliseconds.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/platform.h"
#include "stitch2d/picture.h"

namespace tb::scroll {

using platform::Key;
using platform::Platform;
using platform::Point;
using platform::Rect;
using stitch2d::Picture;

inline void sleep_ms(Platform& p, uint32_t ms) { p.sleep(std::chrono::milliseconds(ms)); }

inline uint64_t now_ms(Platform& p) {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(p.now()).count());
}

}  // namespace tb::scroll
