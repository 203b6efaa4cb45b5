// The one shared state of the running application and the records its slots hold.
// Every command, the picture scheme and the capture workers reach the program's
// shared data only through an AppState; each slot has its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "stitch2d/picture.h"

namespace tb::state {

// A rectangle in physical pixels of the virtual screen.
struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Settings of a scrolling or grids capture, as the page sends them with begin_capture.
// Defaults are the values an absent key takes.
struct ScrollCfg {
  bool auto_scroll = false;  // JSON key "auto" (required when read from JSON)
  bool up = true;
  bool down = true;
  bool left = false;
  bool right = false;
  uint32_t settle_ms = 450;
  float step_fraction = 0.6f;
  uint32_t max_side = 30000;
  std::string grids_output;  // "below", "inplace", "separate", "pdf"; anything else acts as "below"
  friend bool operator==(const ScrollCfg&, const ScrollCfg&) = default;
};

// One capturable window of the frozen screen.
struct WindowEntry {
  std::string title;
  std::vector<Rect> parts;  // inner areas, largest first
  Rect r;
};

// The capture waiting for the user's selection.
struct CaptureSession {
  stitch2d::PictureRef frozen;       // the whole virtual screen as grabbed
  std::vector<WindowEntry> windows;  // front to back
  std::string kind;
  std::optional<ScrollCfg> scroll;
  Rect origin;  // the virtual screen; frozen's top-left pixel lies at origin.x, origin.y
};

// Stitching parameters of a camera session, chosen by its mode.
struct CamParams {
  float small_move = 0.22f;
  float max_err = 28.0f;
  float min_overlap = 0.15f;
  bool compensate = true;
  friend bool operator==(const CamParams&, const CamParams&) = default;
};

// The camera subsystem's own stitching state; that subsystem derives from it.
struct CamStitch {
  virtual ~CamStitch() = default;
};

// A camera or photo stitching session.
struct CamSession {
  CamParams params;
  std::optional<std::pair<uint32_t, uint32_t>> frame_size;  // set by the first frame
  std::unique_ptr<CamStitch> stitch;                        // none until the first frame
};

// A value behind its own lock. with() runs f on the value while holding the lock;
// keep f short (no encoding, decoding or file work inside).
template <class T>
class Slot {
 public:
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

// A value computed once, on first use, then unchanged (also when it is "none").
template <class T>
class OnceCell {
 public:
  template <class F>
  const T& get_or_init(F&& init) {
    std::call_once(once_, [&] { value_ = init(); });
    return value_;
  }

 private:
  std::once_flag once_;
  T value_{};
};

// A value stored at most once and then read without a lock. Until it is stored every
// reader sees none, so a failed lookup is simply tried again by the next caller.
template <class T>
class SetOnce {
 public:
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }
  // Stores v unless a value is there already (the first store wins); answers the stored value.
  const T& set(T v) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready_.load(std::memory_order_relaxed)) {
      value_ = std::move(v);
      ready_.store(true, std::memory_order_release);
    }
    return *value_;
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

// Stop signal of a scroll or grids run.
inline constexpr uint8_t kScrollRunning = 0;
inline constexpr uint8_t kScrollFinish = 1;
inline constexpr uint8_t kScrollCancel = 2;

using ScrollSignal = std::shared_ptr<std::atomic<uint8_t>>;
using ResultMap = std::unordered_map<uint32_t, stitch2d::PictureRef>;

struct AppState {
  ScrollSignal scroll_signal = std::make_shared<std::atomic<uint8_t>>(kScrollRunning);
  Slot<std::optional<CaptureSession>> capture;
  Slot<ResultMap> results;
  Slot<std::optional<CamSession>> camera;
  SetOnce<std::filesystem::path> library_root;
  std::atomic<uint32_t> next_result_id{0};
  std::atomic<uint32_t> next_view_id{0};

  // The counter's value after the increment: the first result id is 1.
  uint32_t new_result_id();
  // The counter's value before the increment: the first view window is 0.
  uint32_t new_view_id();
};

}  // namespace tb::state
