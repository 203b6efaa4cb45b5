// Settings of one scrolling capture, as the page sends them with begin_capture
// (JSON keys auto, up, down, left, right, settleMs, stepFraction, maxSide, gridsOutput). The
// fields have the names of the shell's reader (app::ScrollCfg), so one can stand for the other.
#pragma once

#include <cstdint>
#include <string>

namespace tb::scroll {

struct ScrollCfg {
  bool auto_scroll = false;  // JSON "auto": the program turns the wheel itself; false: the user scrolls
  bool up = true;
  bool down = true;
  bool left = false;
  bool right = false;
  uint32_t settle_ms = 450;     // wait after each wheel step, clamped to 100 … 3000 when used
  float step_fraction = 0.6f;   // share of the area one step aims at, clamped to 0.2 … 0.85
  uint32_t max_side = 30000;    // the run ends once the joined picture's longer side reaches this
  std::string grids_output;     // grids captures only
};

}  // namespace tb::scroll
