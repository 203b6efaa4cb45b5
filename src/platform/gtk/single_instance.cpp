#include "platform/gtk/single_instance.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>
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
// Longest hand-over we send, and the most the receiver reads of one.
constexpr size_t kMaxHandOver = size_t(64) * 1024;
// Between two tries to connect while the queue of a running instance is full.
constexpr std::chrono::milliseconds kQueueRetry{5};
// Connections waiting to be taken, beyond which a start finds the queue full and tries again
// (the kernel caps it at net.core.somaxconn).
constexpr int kListenQueue = 512;
// Hand-overs read at the same time; later connections wait in the queue.
constexpr size_t kMaxServed = 64;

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

enum class Connect { Connected, NobodyListens, QueueFull, NoAnswer };

// One connection attempt that never blocks on a full queue; then blocking with timeouts.
Connect connect_once(const sockaddr_un& addr, std::chrono::milliseconds wait, int& out) {
  out = -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Connect::NobodyListens;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int so_error = 0;
      socklen_t len = sizeof so_error;
      if (::poll(&p, 1, int(wait.count())) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 ||
          so_error != 0) {
        ::close(fd);
        return Connect::NoAnswer;
      }
    } else {
      ::close(fd);
      // A full queue: someone listens but has not taken the connections before ours yet.
      return err == EAGAIN ? Connect::QueueFull : Connect::NobodyListens;
    }
  }
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  set_timeouts(fd, wait);
  out = fd;
  return Connect::Connected;
}

// While the queue is full, tries again until `until`: a burst of starts fills it faster than
// a live instance takes them. The socket, or -2 when nobody took it in time.
int connect_while_queue_full(const sockaddr_un& addr, std::chrono::steady_clock::time_point until) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return -2;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    int fd = -1;
    switch (connect_once(addr, std::max(left, std::chrono::milliseconds(1)), fd)) {
      case Connect::Connected: return fd;
      case Connect::QueueFull: break;
      // It stopped listening meanwhile: not ours to replace while it may still be there.
      case Connect::NobodyListens:
      case Connect::NoAnswer: return -2;
    }
    std::this_thread::sleep_for(std::min(left, kQueueRetry));
  }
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
  const auto until = std::chrono::steady_clock::now() + wait;
  int fd = -1;
  Connect c = connect_once(addr, wait, fd);
  if (c == Connect::QueueFull) {
    // Someone listens, so this start will not be the primary: the lock's work is done, and
    // the starts behind it need not queue behind our retries.
    ::flock(lock, LOCK_UN);
    fd = connect_while_queue_full(addr, until);
    c = fd >= 0 ? Connect::Connected : Connect::NoAnswer;
  }
  if (c == Connect::Connected) {
    ::flock(lock, LOCK_UN);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    set_timeouts(fd, std::max(left, std::chrono::milliseconds(1)));
    const bool taken = write_all(fd, hand_over) && ::shutdown(fd, SHUT_WR) == 0 && got_answer(fd);
    ::close(fd);
    g.role = taken ? InstanceRole::HandedOver : InstanceRole::Unreachable;
    if (!taken) g.error = no_answer;
  } else if (c == Connect::NoAnswer) {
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
      } else if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kListenQueue) != 0) {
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

namespace {

struct Served {
  int fd;
  std::chrono::steady_clock::time_point until;
  size_t got = 0;
};

bool from_our_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.uid == ::getuid();
}

enum class Read { More, Whole, Drop };

// Reads what has arrived; Whole once the sender has shut its side.
Read read_some(Served& s) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n > 0) {
      s.got += size_t(n);
      if (s.got > kMaxHandOver) return Read::Drop;
      continue;
    }
    if (n == 0) return Read::Whole;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Read::More : Read::Drop;
  }
}

}  // namespace

HandOverServer::HandOverServer(int listen_fd, std::function<void()> taken, std::chrono::milliseconds deadline)
    : listen_fd_(listen_fd), taken_(std::move(taken)), deadline_(deadline) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error_ = sys_error("cannot make the hand-over server's pipe");
    return;
  }
  try {
    thread_ = std::thread([this] { serve(); });
  } catch (const std::system_error& e) {
    error_ = std::string("cannot start the hand-over server: ") + e.what();
  }
}

HandOverServer::~HandOverServer() {
  if (thread_.joinable()) {
    const char stop = 1;
    (void)::write(wake_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void HandOverServer::serve() {
  std::vector<Served> served;
  std::vector<pollfd> fds;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    // Connections past their deadline are dropped unanswered: their starts report why.
    for (auto it = served.begin(); it != served.end();) {
      if (it->until <= now) {
        ::close(it->fd);
        it = served.erase(it);
      } else {
        ++it;
      }
    }
    int timeout = -1;
    for (const Served& s : served) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(s.until - now).count();
      timeout = timeout < 0 ? int(left) : std::min(timeout, int(left));
    }
    fds.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    // While it serves its fill, new connections wait in the listening queue.
    const bool take_more = served.size() < kMaxServed;
    fds.push_back({take_more ? listen_fd_ : -1, POLLIN, 0});
    for (const Served& s : served) fds.push_back({s.fd, POLLIN, 0});
    if ((::poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR) || fds[0].revents) break;

    size_t answered = 0;
    for (size_t i = 0; i < served.size();) {
      const short ev = fds[i + 2].revents;
      Read r = ev ? read_some(served[i]) : Read::More;
      if (r == Read::More) {
        ++i;
        continue;
      }
      if (r == Read::Whole) {
        const char taken = 1;
        if (::send(served[i].fd, &taken, 1, MSG_NOSIGNAL) == 1) ++answered;
      }
      ::close(served[i].fd);
      served.erase(served.begin() + std::ptrdiff_t(i));
      fds.erase(fds.begin() + std::ptrdiff_t(i + 2));
    }
    if (take_more && fds[1].revents) {
      while (served.size() < kMaxServed) {
        const int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) break;
        if (!from_our_user(c)) {
          ::close(c);
          continue;
        }
        served.push_back({c, std::chrono::steady_clock::now() + deadline_});
      }
    }
    for (size_t i = 0; i < answered; ++i)
      if (taken_) taken_();
  }
  for (const Served& s : served) ::close(s.fd);
}

}  // namespace tb::gtk
