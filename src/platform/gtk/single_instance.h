// One running instance per user: a Unix socket in a private folder (mode 0700,
// owned by the user). The first start listens; a later start connects, hands over
// its arguments and working folder, and ends. The listener checks the caller's
// user id from the socket's peer credentials before acting on it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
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

// The primary accepts one waiting connection. Returns true when it came from a process
// of our own user (then the caller brings its windows back); the message is read (a
// second start's arguments have no effect) and answered, so that the caller knows it
// was taken.
bool accept_second_instance(int listen_fd);

// The hand-over message: arguments and working folder, NUL-separated.
std::string hand_over_message(const std::vector<std::string>& args, const std::string& cwd);

}  // namespace tb::gtk
