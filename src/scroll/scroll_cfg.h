// Settings of one scrolling capture, as the page sends them with begin_capture
// (JSON keys auto, up, down, left, right, settleMs, stepFraction, maxSide, gridsOutput).
#pragma once

#include <cstdint>
#include <string>

namespace tb::scroll {

struct ScrollCfg {
  bool auto_ = true;  // JSON "auto": the program turns the wheel itself; false: the user scrolls
  bool up = true;
  bool down = true;
  bool left = false;
  bool right = false;
  uint32_t settleMs = 450;     // wait after each wheel step, clamped to 100 … 3000 when used
  float stepFraction = 0.6f;   // share of the area one step aims at, clamped to 0.2 … 0.85
  uint32_t maxSide = 30000;    // the run ends once the joined picture's longer side reaches this
  std::string gridsOutput;     // grids captures only
};

}  // namespace tb::scroll
