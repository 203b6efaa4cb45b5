/*
 * Launches helper programs for X11 tests and turns their asynchronous start-up into something a
 * test can wait on. Every launch goes through spawn(), which merges the environment and wires up
 * descriptors; the callers then close their copies of the child's pipe ends, so that end-of-file
 * can arrive. Child keeps its pipes open for a dialogue, while run() drains output to the end
 * before reaping. An Xvfb must be up before an Openbox is given its display string, and should
 * outlive it. Failures show up as a pid of -1, an empty display or a false ok_, not as exceptions.
 */
#include "platform/x11/tests/x11_testing.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace tb::platform::x11::test {

namespace {

// Going through a map leaves one entry per name, so an override replaces the inherited value
// instead of sitting beside it as a duplicate.
std::vector<std::string> merged_env(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    const std::string s = *e;
    const size_t k = s.find('=');
    // Splits at the first equals sign only: "A=b=c" becomes name "A" and value "b=c".
    if (k != std::string::npos) all[s.substr(0, k)] = s.substr(k + 1);
  }
  for (const auto& [k, v] : extra) all[k] = v;
  std::vector<std::string> out;
  out.reserve(all.size());
  for (const auto& [k, v] : all) out.push_back(std::string(k).append("=").append(v));
  return out;
}

// The pointers refer to the strings in v, which must stay alive and unmodified while the result is
// in use. The final null is the terminator that argv and envp arrays need.
std::vector<char*> cstrs(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A negative descriptor leaves that stream inherited. The callers' descriptors are close-on-exec,
// but the copies dup2 makes at 0 to 3 are not, so the child keeps just those and no stray pipe end
// delays an end-of-file.
pid_t spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& env, int in_fd, int out_fd,
            int err_fd, int extra_fd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&fa, extra_fd, 3);
  std::vector<std::string> envs = merged_env(env);
  std::vector<char*> a = cstrs(argv), e = cstrs(envs);
  pid_t pid = -1;
  // posix_spawn returns an error number rather than setting -1, and it does not search PATH, so
  // argv[0] has to be a path.
  if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  int st = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, &st, WNOHANG) == pid) return;
    // The signal goes out once, after a first check that the process has not already exited; the
    // remaining turns give it about a second before SIGKILL.
    if (i == 0) kill(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) return;
  pid_ = spawn(argv, env, in[0], out[1], -1);
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

Child::~Child() { finish(); }

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const size_t k = buf_.find('\n');
    if (k != std::string::npos) {
      std::string line = buf_.substr(0, k);
      // Bytes after the line feed stay buffered, so several lines arriving in one read are handed
      // out by later calls without touching the pipe.
      buf_.erase(0, k + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the remaining time is computed
    // afresh.
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    char b[4096];
    const ssize_t n = read(out_, b, sizeof b);
    if (n <= 0) return std::nullopt;
    buf_.append(b, size_t(n));
  }
}

int Child::finish() {
  // Closing stdin is the child's cue to leave, so it must come before the wait.
  if (in_ >= 0) close(in_), in_ = -1;
  int status = -1;
  if (pid_ > 0) {
    int st = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &st, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the loop above already reaped the child, this call fails with -1 and leaves st as it was;
    // 0 means it is still running.
    if (waitpid(pid_, &st, WNOHANG) == 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &st, 0);
    }
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    pid_ = -1;
  }
  if (out_ >= 0) close(out_), out_ = -1;
  return status;
}

int run(const std::vector<std::string>& argv, std::string* out, std::string* err,
        const std::map<std::string, std::string>& env) {
  int o[2], e[2];
  if (pipe2(o, O_CLOEXEC) || pipe2(e, O_CLOEXEC)) return -1;
  const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = spawn(argv, env, devnull, o[1], e[1]);
  close(devnull);
  close(o[1]);
  close(e[1]);
  // Read both pipes together so a chatty child never blocks on a full one.
  std::string so, se;
  pollfd p[2] = {{o[0], POLLIN, 0}, {e[0], POLLIN, 0}};
  int open_fds = 2;
  while (pid > 0 && open_fds > 0) {
    if (poll(p, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !p[i].revents) continue;
      char b[4096];
      const ssize_t n = read(p[i].fd, b, sizeof b);
      if (n <= 0) {
        // poll skips negative descriptors, so a finished pipe drops out while the other is still
        // read.
        p[i].fd = -1;
        --open_fds;
      } else {
        (i ? se : so).append(b, size_t(n));
      }
    }
  }
  close(o[0]);
  close(e[0]);
  if (out) *out = so;
  if (err) *err = se;
  if (pid <= 0) return -1;
  int st = 0;
  // Reaped only after both pipes have ended, so the output is complete by then.
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

Xvfb::Xvfb(const std::string& screen) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC)) return;
  const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_ = spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, {},
               devnull, devnull, devnull, fds[1]);
  close(devnull);
  // With the parent's write end closed, a server that dies early ends the read below instead of
  // using up the whole 20 seconds.
  close(fds[1]);
  std::string num;
  pollfd p{fds[0], POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pid_ > 0 && num.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    // Short waits let the loop recheck the deadline.
    if (poll(&p, 1, 200) <= 0) continue;
    char b[32];
    const ssize_t n = read(fds[0], b, sizeof b);
    if (n <= 0) break;
    num.append(b, size_t(n));
  }
  close(fds[0]);
  // The line feed proves the number is whole: "99" and a line feed give ":99", while a partial
  // number leaves display_ empty and ok() false.
  if (num.find('\n') != std::string::npos) display_ = ":" + num.substr(0, num.find('\n'));
}

Xvfb::~Xvfb() { stop(pid_); }

Openbox::Openbox(const std::string& display) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/tb-openbox-XXXXXX";
  if (!mkdtemp(tmpl)) return;
  home_ = tmpl;
  const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  // Pointing home, config and cache at the fresh directory keeps the user's own openbox settings
  // out of the test.
  pid_ = spawn({"/usr/bin/openbox", "--sm-disable"},
               {{"DISPLAY", display}, {"HOME", home_}, {"XDG_CONFIG_HOME", home_}, {"XDG_CACHE_HOME", home_}}, devnull,
               devnull, devnull);
  close(devnull);
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  // Up to 500 tries 10 ms apart, about five seconds, for the window manager to announce itself.
  for (int i = 0; i < 500 && !ok_; ++i) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
            Success &&
        n == 1)
      ok_ = true;
    if (data) XFree(data);
    if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The check property comes early in openbox's start-up, and a window mapped during the
  // start-up may stay unmanaged: map probe windows until one is reparented into a frame.
  if (ok_) {
    ok_ = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ok_ && std::chrono::steady_clock::now() < end) {
      const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
      // Selected before mapping, or the reparent event could be missed.
      XSelectInput(d, probe, StructureNotifyMask);
      XMapWindow(d, probe);
      XFlush(d);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (!ok_ && std::chrono::steady_clock::now() < give_up) {
        if (!XPending(d)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == ReparentNotify && ev.xreparent.window == probe) ok_ = true;
      }
      XDestroyWindow(d, probe);
      XSync(d, False);
    }
  }
  XCloseDisplay(d);
}

Openbox::~Openbox() {
  // Stopped first, so openbox is no longer using the directory when it is deleted.
  stop(pid_);
  if (!home_.empty()) std::filesystem::remove_all(home_);
}

std::string helper_path() {
  const char* dir = std::getenv("TB_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/src/platform/x11/x11_helper";
}

std::string app_path() {
  const char* exe = std::getenv("TB_EXE");
  return exe ? exe : "tamberlyn";
}

}  // namespace tb::platform::x11::test
