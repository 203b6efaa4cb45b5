#include "platform/gtk/single_instance.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tb::gtk {

namespace {

constexpr const char* kSocketName = "instance.sock";
constexpr const char* kLockName = "instance.lock";
// Held by the primary for its whole life: it tells a running instance apart from a
// socket file left behind, also when that file is gone.
constexpr const char* kLiveName = "instance.live";
// Longest hand-over we send; the receiver never reads it, so this only bounds our write.
constexpr size_t kMaxHandOver = size_t(64) * 1024;

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// The folder must be ours and private: anyone else able to write there could put a
// socket of their own in our way.
std::string check_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return sys_error("cannot create " + dir.string());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return sys_error("cannot read " + dir.string());
  if (!S_ISDIR(st.st_mode)) return dir.string() + " is not a folder";
  if (st.st_uid != ::getuid()) return dir.string() + " belongs to another user";
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return sys_error("cannot make " + dir.string() + " private");
  return {};
}

bool fill_address(const std::filesystem::path& sock, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = sock.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.data(), s.size());
  return true;
}

void set_timeouts(int fd, std::chrono::milliseconds wait) {
  timeval tv{};
  tv.tv_sec = time_t(wait.count() / 1000);
  tv.tv_usec = suseconds_t((wait.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// False when the message could not be sent whole within the socket's timeout.
bool write_all(int fd, const std::string& msg) {
  const char* p = msg.data();
  size_t left = std::min(msg.size(), kMaxHandOver);
  while (left > 0) {
    ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= size_t(n);
  }
  return true;
}

// The answer byte of the running instance, within the socket's timeout.
bool got_answer(int fd) {
  char c = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

// Connects without ever blocking on a full queue; then blocking with timeouts.
// Returns the socket, -1 when nobody listens, -2 when a listener does not take it.
int connect_bounded(const sockaddr_un& addr, std::chrono::milliseconds wait) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int so_error = 0;
      socklen_t len = sizeof so_error;
      if (::poll(&p, 1, int(wait.count())) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 ||
          so_error != 0) {
        ::close(fd);
        return -2;
      }
    } else {
      ::close(fd);
      // A full queue: someone listens but has stopped taking connections.
      return err == EAGAIN ? -2 : -1;
    }
  }
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  set_timeouts(fd, wait);
  return fd;
}

}  // namespace

std::filesystem::path instance_dir(const std::string& app_id) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / app_id;
  return std::filesystem::path("/tmp") / (app_id + "-" + std::to_string(::getuid()));
}

std::string hand_over_message(const std::vector<std::string>& args, const std::string& cwd) {
  std::string m = cwd;
  m.push_back('\0');
  for (const std::string& a : args) {
    m += a;
    m.push_back('\0');
  }
  return m;
}

InstanceGuard acquire_instance(const std::filesystem::path& dir, const std::string& hand_over,
                               std::chrono::milliseconds wait) {
  InstanceGuard g;
  if (std::string e = check_dir(dir); !e.empty()) {
    g.error = e;
    return g;
  }
  sockaddr_un addr;
  const std::filesystem::path sock = dir / kSocketName;
  if (!fill_address(sock, addr)) {
    g.error = "socket path too long: " + sock.string();
    return g;
  }
  // Two starts at once: the lock makes "connect, else bind" one step.
  int lock = ::open((dir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) {
    g.error = sys_error("cannot open the instance lock");
    return g;
  }
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {}

  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", double(wait.count()) / 1000.0);
  const std::string no_answer = std::string("a running Tamberlyn did not answer within ") + seconds +
                                " s (is it stopped?); end it or wait for it";
  int fd = connect_bounded(addr, wait);
  if (fd >= 0) {
    // Connected: the lock's work is done, and other starts need not queue behind our wait.
    ::flock(lock, LOCK_UN);
    const bool taken = write_all(fd, hand_over) && ::shutdown(fd, SHUT_WR) == 0 && got_answer(fd);
    ::close(fd);
    g.role = taken ? InstanceRole::HandedOver : InstanceRole::Unreachable;
    if (!taken) g.error = no_answer;
  } else if (fd == -2) {
    g.role = InstanceRole::Unreachable;
    g.error = no_answer;
  } else {
    int live = ::open((dir / kLiveName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (live < 0) {
      g.error = sys_error("cannot open the instance lock");
    } else if (::flock(live, LOCK_EX | LOCK_NB) != 0) {
      ::close(live);
      g.role = InstanceRole::Unreachable;
      g.error = "a running Tamberlyn lost its socket " + sock.string() + "; end it to start again";
    } else {
      // Nobody listens: a socket file left by an instance that died is replaced.
      ::unlink(sock.c_str());
      fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) {
        g.error = sys_error("cannot create a socket");
        ::close(live);
      } else if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        g.error = sys_error("cannot listen on " + sock.string());
        ::close(fd);
        ::close(live);
      } else {
        g.role = InstanceRole::Primary;
        g.fd = fd;
        g.live_fd = live;
      }
    }
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return g;
}

bool accept_second_instance(int listen_fd) {
  int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return false;
  ucred cred{};
  socklen_t len = sizeof cred;
  bool ours =
      ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.uid == ::getuid();
  if (ours) {
    // The message ends where the sender shuts its side; a sender that never does cannot
    // hold the main loop for more than a moment.
    set_timeouts(c, std::chrono::milliseconds(500));
    char buf[4096];
    size_t total = 0;
    for (;;) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      total += size_t(n);
      if (total > kMaxHandOver) break;
    }
    const char taken = 1;
    (void)::send(c, &taken, 1, MSG_NOSIGNAL);
  }
  ::close(c);
  return ours;
}

}  // namespace tb::gtk
