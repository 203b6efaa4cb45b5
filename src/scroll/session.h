// One scrolling run's state and its four primitives: the wheel step of a direction,
// a stable grab, the stop test and the progress report.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "scroll/io.h"
#include "scroll/mosaic.h"
#include "scroll/scroll_cfg.h"

namespace tb::scroll {

// The windowed side of a run: events to every window, the control bar, the end of
// the capture. Absent in command-line runs, which write lines instead.
class AppLink {
 public:
  virtual ~AppLink() = default;
  // name is a fixed event name; payload is JSON text.
  virtual void emit(const std::string& name, const std::string& payload) = 0;
  // Opens and places the control bar beside rect; false when it cannot be created.
  virtual bool open_bar(const Rect& rect) = 0;
  virtual void close_bar() = 0;
  // Stores the result, brings the windows back and emits capture-ready.
  virtual void finish_capture(Picture picture, const std::string& source) = 0;
  virtual void restore_windows() = 0;
  // The user threw the capture away: only the windows that were shown before come back.
  virtual void restore_after_cancel() { restore_windows(); }
};

// 0 running, 1 finish, 2 cancel.
using Control = std::shared_ptr<std::atomic<uint8_t>>;
inline constexpr uint8_t kControlRun = 0;
inline constexpr uint8_t kControlFinish = 1;
inline constexpr uint8_t kControlCancel = 2;

struct ScrollEnd {
  enum class Kind { Done, Cancelled, Failed };
  Kind kind = Kind::Done;
  std::string text;  // Done: the note (may be empty); Failed: the grab's error text

  static ScrollEnd done(std::string note = {}) { return {Kind::Done, std::move(note)}; }
  static ScrollEnd cancelled() { return {Kind::Cancelled, {}}; }
  static ScrollEnd failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  bool operator==(const ScrollEnd&) const = default;
};

enum class Direction { Up, Down, Left, Right };

const char* direction_text(Direction d);
bool is_vertical(Direction d);
uint8_t direction_code(Direction d);  // the stitcher's: 1 down, 2 up, 3 right, 4 left
// Wheel input of a step of n notches in d (vertical, horizontal); the undo is its negation.
std::pair<int32_t, int32_t> wheel_step(Direction d, int32_t n);

// Where a command-line run's lines go (standard error in the program).
using LineSink = std::function<void(const std::string&)>;

struct ScrollSession {
  AppLink* app = nullptr;  // null in command-line runs
  ScrollCfg cfg;
  std::unique_ptr<Mosaic> stitcher;
  std::string msg;
  std::string prefix;
  uint64_t last_emit = 0;  // ms of the io's clock
  Control control;
  Rect rect;
  Platform* io = nullptr;
  LineSink lines;  // command-line runs only

  void line(const std::string& s) const {
    if (lines) lines(s);
  }
};

// Builds a session with last_emit at the io's current time.
ScrollSession make_session(Platform& io, AppLink* app, const ScrollCfg& cfg, std::unique_ptr<Mosaic> stitcher,
                           Control control, const Rect& rect, LineSink lines);

// Every 61st byte, FNV-style, from a start value of its own.
uint64_t frame_hash(const Picture& p);

struct JoinedSize {
  int64_t w = 0, h = 0;
};
JoinedSize joined_size(const Mosaic& m);

// The picture, or the end Failed with the grab's text.
struct StableGrab {
  std::optional<Picture> picture;
  ScrollEnd failure;
};
StableGrab grab_stable_frame(ScrollSession& s);

// The note of a run stopped because the joined picture reached its byte limit.
inline constexpr const char* kNoteCanvasLimit = "Stopped at the size limit of the joined picture";

std::optional<ScrollEnd> check_stop(ScrollSession& s);

// The joined picture of the placed tiles; when it would pass the byte limit, the last
// tiles are withdrawn until it fits, so a run stopped at the limit keeps what it can.
// Its longer side is then cut to max_side (at least 1): the step that reached the limit
// may have gone past it, and the run promises a picture within it.
Composed compose_what_fits(Mosaic& m, uint32_t max_side);

void emit_scroll_progress(ScrollSession& s, bool force);

// Text of a 32-bit float with two digits after the point ("inf" for +∞).
std::string fixed2(float v);
// A JSON string literal of s.
std::string json_quote(const std::string& s);

inline constexpr uint32_t kStableGrabPauseMs = 110;   // a page repaints well within this
inline constexpr int kStableGrabRetries = 16;         // bounds a call to 16 × 110 ms of waiting
inline constexpr uint64_t kProgressIntervalMs = 150;  // bar updates faster than this only flicker

}  // namespace tb::scroll
