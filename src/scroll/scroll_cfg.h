// Settings of one scrolling capture: the same record the command surface reads from
// begin_capture (JSON keys auto, up, down, left, right, settleMs, stepFraction, maxSide,
// gridsOutput), so a capture's settings reach the worker unchanged.
#pragma once

#include "state/state.h"

namespace tb::scroll {

using ScrollCfg = state::ScrollCfg;

}  // namespace tb::scroll
