// Screen capture for the windowed program: the capture worker behind begin_capture, the
// scroll worker's start with its control bar, and the one-capture-at-a-time rule.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "capture/placement.h"
#include "ipc/env.h"
#include "ipc/services.h"
#include "platform/platform.h"
#include "scroll/mosaic.h"

namespace tb::capture {

inline constexpr const char* kOverlayTitle = "Tamberlyn selection";
// A second capture would be grabbed into the first one's frames, and two scroll runs would
// turn the wheel at once: it is refused while one waits for its selection or runs.
inline constexpr const char* kCaptureBusy = "A capture is already in progress: finish or cancel it first.";
// The main window is hidden while a capture runs, so the refusal is also told where the user
// is looking: to the capture's bar with this event (payload the message), or, without a bar,
// as a desktop notification.
inline constexpr const char* kCaptureRefused = "capture-refused";
// The overlay window and its page are made during the last part of the wait before the
// grab (hidden, as every view window is born), so that the page has loaded by the time the
// frozen screen is there; its overlay_info waits for the session.
inline constexpr std::chrono::milliseconds kOverlayLead{280};
// Bound of that wait: well past the lead, the grab and the window list on a loaded machine.
inline constexpr std::chrono::milliseconds kSessionWait{10000};
// The overlay page's dim layer, rgba(4,8,16,.45) (115 of 255), which the shell lays over the
// frozen screen while it shows the overlay's window before the page has drawn.
inline constexpr ipc::Tint kOverlayDim{4, 8, 16, 115};
// The frozen screen is shown once the overlay's page takes input (it has asked for its
// session): what the user did before its script ran would be lost, which a quick user (and
// every end-to-end test) hits under load. A page silent this long after the grab is likely
// hung: the screen is shown frozen anyway, and the overlay watch deals with the page.
inline constexpr std::chrono::milliseconds kPageWait{3000};
inline constexpr const char* kNoGrids = "grids capture is not available in this build yet";
// A waiting session whose overlay page does not answer (its web process hung or crashed)
// would keep its full-screen window and the keyboard, and refuse every later capture.
inline constexpr const char* kOverlayUnanswered = "the selection screen stopped responding";
struct OverlayWatch {
  std::chrono::milliseconds period{1000};  // between two questions to the page, and each one's wait
  std::chrono::milliseconds bound{8000};   // without an answer: the page is taken as hung
  // Still covered this long after the cover went on, the page has failed to start.
  std::chrono::milliseconds cover_bound{20000};
  // Longest wait after the grab for the page to take input before the screen shows frozen.
  std::chrono::milliseconds page_wait{kPageWait};
};

// What a grids run is handed once the boxes are known.
struct GridsJob {
  stitch2d::PictureRef page;
  state::Rect page_rect;
  std::vector<state::Rect> boxes;  // clipped to the page, in the order drawn
  state::ScrollCfg cfg;
  state::ScrollSignal signal;
};
// The body of a grids run, on the capture's own thread; it ends the capture itself.
using GridsWorker = std::function<void(ipc::Env&, platform::Platform&, GridsJob)>;

class ScreenCapture final : public ipc::CaptureService {
 public:
  // The platform and the factory must outlive the service; so must every Env handed in.
  ScreenCapture(platform::Platform& screen, scroll::MosaicFactory make_mosaic);
  // Waits for the service's threads to end.
  ~ScreenCapture() override;

  std::string start_capture(ipc::Env& env, const std::string& kind, std::optional<uint32_t> delay_ms,
                            std::optional<state::ScrollCfg> scroll) override;
  std::string start_scroll(ipc::Env& env, state::CaptureSession session, state::Rect rect,
                           state::ScrollSignal signal) override;
  std::string start_grids(ipc::Env& env, stitch2d::PictureRef page, state::Rect page_rect,
                          std::vector<state::Rect> boxes, state::ScrollCfg cfg, state::ScrollSignal signal) override;
  std::optional<std::pair<int32_t, int32_t>> cursor() override;
  void await_session(const std::string& window) override;

  // Without one, a grids capture with boxes ends with kNoGrids as its error.
  void set_grids_worker(GridsWorker worker);
  // How often and how long a waiting overlay is asked before its session is dropped (tests).
  void set_overlay_watch(OverlayWatch watch);

  // True once no thread of the service runs (tests); false when the time ran out.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  void capture_worker(ipc::Env& env, const std::string& kind, std::optional<uint32_t> delay_ms,
                      std::optional<state::ScrollCfg> scroll);
  // Runs body on a detached thread counted as a running capture; the message when it cannot start.
  std::string spawn(std::function<void()> body);
  bool session_waits(ipc::Env& env);
  // Grabs `area` into `frozen` and shows it in the overlay's window, dimmed.
  platform::GrabError grab_and_cover(ipc::Env& env, const std::string& overlay, Rect area,
                                     stitch2d::PictureRef& frozen);
  // Waits until the overlay's page has asked for its session, or the watch's page_wait after
  // `grabbed`.
  void wait_for_page(const std::string& overlay, std::chrono::steady_clock::time_point grabbed);
  // The overlay opened ahead no longer waits for its session (stored, or the capture failed).
  void end_preparing();
  // While the session of frozen waits, asks its overlay page whether it still answers; drops
  // the session when the page has been silent for the bound or its window is gone.
  void watch_overlay(ipc::Env& env, std::string label, std::weak_ptr<const stitch2d::Picture> frozen);

  platform::Platform& screen_;
  // A grab held for the overlay's window is dropped when both the shell and the capture are
  // done with it, through this while the service lives (the shell may let go after).
  struct Holder {
    std::mutex mu;
    platform::Platform* screen = nullptr;
  };
  std::shared_ptr<Holder> holder_ = std::make_shared<Holder>();
  scroll::MosaicFactory make_mosaic_;
  GridsWorker grids_;
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
  std::string overlay_;    // the label of the last overlay opened
  std::string preparing_;  // an overlay opened before its session exists; "" when none
  std::string asked_;      // the overlay whose page has asked for its session
  std::condition_variable asked_cv_;
  std::condition_variable prepared_;
  OverlayWatch watch_;
  int watching_ = 0;      // overlay watchers running
  bool closing_ = false;  // the service is being destroyed: watchers end
  std::condition_variable watch_cv_;
};

// Ends a capture that failed: the windows come back, and the page is told why.
void fail_capture(ipc::Env& env, const std::string& message);

}  // namespace tb::capture
