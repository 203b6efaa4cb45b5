// One running instance per user: a Unix socket in a private folder (mode 0700,
// owned by the user). The first start listens; a later start connects, hands over
// its arguments and working folder, and ends. The listener checks the caller's
// user id from the socket's peer credentials before acting on it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tb::gtk {

enum class InstanceRole {
  Primary,    // this process listens on `fd`
  HandedOver, // another instance runs and was told; this process should end with 0
  Failed,     // no guard (unsafe or unusable folder, socket errors): run without one
};

struct InstanceGuard {
  InstanceRole role = InstanceRole::Failed;
  int fd = -1;        // listening socket of the primary (non-blocking, close-on-exec)
  std::string error;  // why Failed
};

// The folder for the socket: $XDG_RUNTIME_DIR/<app>, else /tmp/<app>-<uid>.
std::filesystem::path instance_dir(const std::string& app_id);

// Creates or checks the folder (must be a real folder owned by us; its mode is set
// to 0700), then connects to a running instance or becomes the primary.
// `hand_over` is the message sent to a running instance (arguments and folder).
InstanceGuard acquire_instance(const std::filesystem::path& dir, const std::string& hand_over);

// The primary accepts one waiting connection. Returns true when it came from a process
// of our own user (then the caller brings its windows back); the message is not read
// because a second start's arguments have no effect.
bool accept_second_instance(int listen_fd);

// The hand-over message: arguments and working folder, NUL-separated.
std::string hand_over_message(const std::vector<std::string>& args, const std::string& cwd);

}  // namespace tb::gtk
