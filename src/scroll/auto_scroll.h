// Automatic scrolling: the program turns the wheel over the area, waits for the page
// to settle, grabs and stitches, and sizes the next step from what the page did.
#pragma once

#include <cstdint>
#include <optional>

#include "scroll/session.h"

namespace tb::scroll {

struct StepState {
  Point anchor;  // centre of the area; every step puts the pointer back here
  int32_t notches_v = 3, notches_h = 3;
  float px_per_notch_v = 0, px_per_notch_h = 0;  // largest measured so far, never lowered
  // A doubtful step is taken only as the end of the page: set after one was accepted,
  // to the tile count before it, until the next step in `doubt_dir` confirms or refutes it.
  size_t doubt_from = 0;
  bool doubt = false;
  Direction doubt_dir = Direction::Down;
};

struct StepResult {
  std::optional<ScrollEnd> end;  // set: the run ends now
  bool finished = false;         // this direction has reached its end
  bool lost = false;             // ... because the page could not be followed
};

inline constexpr const char* kNoteEndOfPage = "Reached the end of the page";
inline constexpr const char* kNoteMouseMoved = "Stopped because the mouse moved";
inline constexpr const char* kMsgLost = "Stopped where the page couldn't be followed; try manual mode for this page";

inline constexpr int32_t kPointerSlackPx = 40;    // hand tremor and driver jitter stay below this
inline constexpr uint32_t kSettleMinMs = 100;     // pages need at least this to repaint
inline constexpr uint32_t kSettleMaxMs = 3000;    // longer waits make a capture unbearable
inline constexpr uint32_t kStartPauseMs = 200;    // lets the page see the pointer arrive
inline constexpr int32_t kMaxNotches = 30;        // a step never jumps further than this
inline constexpr float kTrustedErr = 6.0f;        // matches at or below this are taken as they are
inline constexpr float kDoubtfulMaxErr = 20.0f;   // doubtful matches above this are never taken
inline constexpr float kDoubtShiftShare = 0.85f;  // a doubtful step must move less than this of the expected
inline constexpr float kFirstGuessShare = 0.6f;   // expected move before any step was measured

uint32_t settle_ms(const ScrollCfg& cfg);
float step_fraction(const ScrollCfg& cfg);
// Notches of the next step after an accepted step of n notches on an axis whose
// largest measured pixels per notch is ppn and whose extent is the area's side.
int32_t next_notches(float fraction, int32_t extent, float ppn, int32_t n);
// Whether a Kept with this error and shift is taken (trusted or plausibly doubtful).
bool accept_kept(float err, int32_t shift, int32_t n, float ppn, int32_t extent);

StepResult auto_scroll_step(ScrollSession& s, StepState& st, Direction d);
ScrollEnd auto_scroll(ScrollSession& s);

}  // namespace tb::scroll
