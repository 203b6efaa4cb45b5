// The windowed scrolling capture from the selected area to its result, and the
// manual run in which the user scrolls and the program samples.
#pragma once

#include "scroll/session.h"

namespace tb::scroll {

inline constexpr const char* kMsgAutoStart = "Scrolling by itself\u2026 move the mouse or press Esc to stop";
inline constexpr const char* kMsgManual = "Scroll the page in any direction, then press Done or Esc";
inline constexpr const char* kMsgManualLost =
    "Scroll a little slower \u2014 Tamberlyn lost its place. Scroll back a bit to continue.";

// A manual run that ends while the page is not followed: the picture ends at the last
// frame placed with confidence.
inline constexpr const char* kNoteManualLost = "Stopped where the page couldn't be followed";

inline constexpr uint32_t kManualPollMs = 90;         // fast enough to keep up with a hand on the wheel
inline constexpr uint32_t kWorkerStartPauseMs = 250;  // the overlay is gone from the screen by then
inline constexpr uint32_t kStopPollMs = 5;            // how soon a wait between grabs sees Done or Cancel

// Stitcher settings of a run: automatic runs place every move, manual ones hold
// back moves under 30 % of the frame.
StitchSettings stitch_settings(bool automatic);

ScrollEnd manual_scroll(ScrollSession& s);
// The end of a manual run: places what the stitcher holds back (a move it does not
// believe places nothing).
void flush_manual(Mosaic& m);

struct WorkerInput {
  AppLink* app = nullptr;
  ScrollCfg cfg;
  Picture fallback;  // the frozen screen under the selection, used when the first grab fails
  Control control;   // already reset to running
  Rect rect;
};

void scroll_worker(Platform& io, const MosaicFactory& make_mosaic, WorkerInput in);

}  // namespace tb::scroll
