// The pixels the test helper paints: distinct for every position of a 4096 x 4096 window.
#pragma once

#include <array>
#include <cstdint>

namespace tb::platform::x11::test {

inline std::array<uint8_t, 3> pattern(int x, int y) {
  return {uint8_t(x), uint8_t(y), uint8_t(((x >> 8) << 4) | ((y >> 8) & 15))};
}

}  // namespace tb::platform::x11::test
