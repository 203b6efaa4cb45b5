#include "platform/gtk/single_instance.h"

#include <cerrno>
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
// Longest hand-over we send; the receiver never reads it, so this only bounds our write.
constexpr size_t kMaxHandOver = 64 * 1024;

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

void write_all(int fd, const std::string& msg) {
  const char* p = msg.data();
  size_t left = std::min(msg.size(), kMaxHandOver);
  while (left > 0) {
    ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= size_t(n);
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

InstanceGuard acquire_instance(const std::filesystem::path& dir, const std::string& hand_over) {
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
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    g.error = sys_error("cannot create a socket");
  } else if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    write_all(fd, hand_over);
    ::close(fd);
    g.role = InstanceRole::HandedOver;
  } else {
    // Nobody listens: a socket file left by an instance that died is replaced.
    ::close(fd);
    ::unlink(sock.c_str());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      g.error = sys_error("cannot create a socket");
    } else if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
      g.error = sys_error("cannot listen on " + sock.string());
      ::close(fd);
    } else {
      g.role = InstanceRole::Primary;
      g.fd = fd;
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
  bool ours = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
              cred.uid == ::getuid();
  ::close(c);
  return ours;
}

}  // namespace tb::gtk
