// One running instance per user: a Unix socket in a private folder (mode 0700,
// owned by the user). The first start listens; a later start connects, hands over
// its arguments and working folder, and ends. The listener checks the caller's
// user id from the socket's peer credentials before acting on it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tb::gtk {

enum class InstanceRole {
  Primary,      // this process listens on `fd`
  HandedOver,   // another instance runs and answered; this process should end with 0
  Unreachable,  // another instance runs but did not answer in time (or lost its socket):
                // this process should say why and end with 1
  Failed,       // no guard (unsafe or unusable folder, socket errors): run without one
};

struct InstanceGuard {
  InstanceRole role = InstanceRole::Failed;
  int fd = -1;        // listening socket of the primary (non-blocking, close-on-exec)
  int live_fd = -1;   // the primary's lock on "instance.live", held for its whole life
  std::string error;  // why Failed or Unreachable
};

// How long a second start waits for the running instance to take its hand-over.
inline constexpr std::chrono::milliseconds kHandOverWait{5000};
// How long the running instance gives one start, from taking its connection, to send its
// hand-over whole: well below kHandOverWait, so that a start that does send is answered in time.
inline constexpr std::chrono::milliseconds kServeDeadline{2000};

// The folder for the socket: $XDG_RUNTIME_DIR/<app>, else /tmp/<app>-<uid>.
std::filesystem::path instance_dir(const std::string& app_id);

// Creates or checks the folder (must be a real folder owned by us; its mode is set
// to 0700), then connects to a running instance or becomes the primary.
// `hand_over` is the message sent to a running instance (arguments and folder); the
// running instance answers once it has taken it. Every wait (connecting, sending,
// the answer) ends after `wait`: a stopped or hung instance makes this start
// Unreachable, never stuck. A running instance whose socket file was removed is
// recognised by its life-long lock and reported the same way.
InstanceGuard acquire_instance(const std::filesystem::path& dir, const std::string& hand_over,
                               std::chrono::milliseconds wait = kHandOverWait);

// The primary's side: takes the hand-overs of later starts on a thread of its own, so that
// no start, however slow or silent, holds the event loop or the starts behind it. Each
// connection has `deadline` from its acceptance to send its message (it ends where the
// sender shuts its side); it is then answered, so that the sender knows it was taken, and
// `taken` runs on the server's thread. A connection from another user, or one that misses
// its deadline or sends more than a hand-over holds, is closed unanswered.
class HandOverServer {
 public:
  // `listen_fd` stays the caller's; it must outlive the server.
  HandOverServer(int listen_fd, std::function<void()> taken, std::chrono::milliseconds deadline = kServeDeadline);
  // Stops the thread and closes the connections it still holds.
  ~HandOverServer();
  HandOverServer(const HandOverServer&) = delete;
  HandOverServer& operator=(const HandOverServer&) = delete;

  // False when the thread could not start (the reason in error()): no start is then served.
  bool running() const { return thread_.joinable(); }
  const std::string& error() const { return error_; }

 private:
  void serve();

  int listen_fd_;
  std::function<void()> taken_;
  std::chrono::milliseconds deadline_;
  int wake_[2] = {-1, -1};  // a byte written to wake_[1] stops serve()
  std::string error_;
  std::thread thread_;
};

// The hand-over message: arguments and working folder, NUL-separated.
std::string hand_over_message(const std::vector<std::string>& args, const std::string& cwd);

}  // namespace tb::gtk
