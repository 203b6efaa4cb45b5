/*
 * Runs programs on a private X server and reads back what they paint. Child spawns each program in
 * a process group of its own with its output going to files; VirtualScreen uses it for Xvfb and
 * openbox, and Reference for a headless Chromium. A test builds a VirtualScreen, checks ok(),
 * starts its children with env(), then calls wait_painted, which repeats find_window and
 * grab_bytes until two grabs agree.
 */
#include "e2e_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace tb::e2e {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Depth first, a window before its children; the first exact title match that is viewable wins. A
// match that is unmapped, or vanishes between the calls, does not end the search: its children are
// still walked.
std::optional<Area> find_window_below(Display* d, Window w, const std::string& title) {
  // The title may be STRING, UTF8_STRING or COMPOUND_TEXT; ours are plain ASCII in each.
  XTextProperty prop{};
  if (XGetWMName(d, w, &prop) && prop.value) {
    const bool match = title == std::string(reinterpret_cast<const char*>(prop.value), prop.nitems);
    XFree(prop.value);
    if (match) {
      XWindowAttributes a;
      Window child;
      int x = 0, y = 0;
      // The attributes give x and y relative to the parent, which can be a window manager's frame,
      // so the origin is translated to root coordinates.
      if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable &&
          XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child))
        return Area{x, y, a.width, a.height};
    }
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  std::optional<Area> found;
  if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = find_window_below(d, kids[i], title);
    if (kids) XFree(kids);
  }
  return found;
}

}  // namespace

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Child::start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& out,
                  const fs::path& err, int fd3) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string name = kv.substr(0, kv.find('='));
    bool replaced = false;
    // Names are compared up to the '=', so an inherited DISPLAY=:0 is dropped for an entry
    // DISPLAY=:5 whatever the values are.
    for (const std::string& x : env) replaced = replaced || x.substr(0, x.find('=')) == name;
    if (!replaced) envs.push_back(kv);
  }
  // Entries must not be empty, as back() reads their last character. With {"DISPLAY=:5",
  // "WAYLAND_DISPLAY="} both inherited values are gone by now and only DISPLAY=:5 is added.
  for (const std::string& x : env)
    if (x.back() != '=') envs.push_back(x);
  // These arrays point into the strings of argv and envs, so neither vector may change before
  // posix_spawn returns. Both end in a null pointer, as exec requires.
  std::vector<char*> a, e;
  for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const std::string& s : envs) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, fd3, 3);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  // Group 0 means a new group whose id is the child's pid. That is why group_ can be set from
  // pid_, and why kill(-group_) also reaches the child's own helpers.
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&at, 0);
  const int rc = posix_spawn(&pid_, a[0], &fa, &at, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  // pid_ is unspecified after a failed spawn; -1 turns wait() and stop() into no-ops.
  if (rc != 0) pid_ = -1;
  group_ = pid_;
  return rc == 0;
}

// Polls every 20 ms and checks at least once, even with a zero timeout. Death by a signal gives
// 128 plus its number, so SIGKILL (9) is 137. The exit code is handed out once: a later call finds
// pid_ at -1 and returns nothing.
std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (pid_ > 0) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // Once reaped, the pid may be reused by the system, so stop() must not see it any more.
      // group_ stays for the signal below.
      pid_ = -1;
      kill(-group_, SIGTERM);  // helpers left in its group (Chromium's) go with it
      return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// Asks with SIGTERM, then forces with SIGKILL after 3 s; the wait() calls also reap the child.
// Does nothing after a successful wait().
void Child::stop() {
  if (pid_ <= 0) return;
  kill(-group_, SIGTERM);
  if (!wait(3000ms)) {
    kill(-group_, SIGKILL);
    wait(3000ms);
  }
}

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp overwrites the six X in place, so it needs a writable string.
  std::string t = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  path = mkdtemp(t.data());
}

// Declare the folder before the children that write into it: locals are destroyed in reverse
// order, so the children are stopped before the files go.
TempDir::~TempDir() {
  if (!::testing::Test::HasFailure())
    fs::remove_all(path);
  else
    std::fprintf(stderr, "files kept in %s\n", path.c_str());
}

// Each early return leaves dpy_ null, which makes ok() false; the caller has to check it.
VirtualScreen::VirtualScreen(const fs::path& dir, const std::string& geometry, bool window_manager) {
  int fds[2];
  if (pipe(fds) != 0) return;
  xvfb_.start({TB_XVFB, "-displayfd", "3", "-screen", "0", geometry, "-dpi", "96", "-nolisten", "tcp", "-noreset"}, {},
              dir / "xvfb.out", dir / "xvfb.err", fds[1]);
  // With our copy of the write end closed, a server that dies gives end of file at once instead of
  // using up the 20 s.
  close(fds[1]);
  // The read end stays open while the server runs: it may write the number's line in more
  // than one piece, and a closed pipe would kill it.
  displayfd_ = fds[0];
  std::string line;
  const auto end = Clock::now() + 20s;
  // Only a full line counts: "1" followed by "2\n" gives ":12", never ":1". The short poll lets
  // the deadline be checked.
  while (line.find('\n') == std::string::npos && Clock::now() < end) {
    pollfd pf{displayfd_, POLLIN, 0};
    char buf[32];
    if (poll(&pf, 1, 200) == 1) {
      const ssize_t n = read(displayfd_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, size_t(n));
    }
  }
  if (line.find('\n') != std::string::npos) display_ = ":" + line.substr(0, line.find('\n'));
  if (display_.empty()) return;
  // Windows vanish while the tree is walked: BadWindow is normal, not fatal.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  dpy_ = XOpenDisplay(display_.c_str());
  if (!dpy_ || !window_manager) return;
  openbox_.start({"/usr/bin/openbox", "--sm-disable"}, env(), dir / "openbox.out", dir / "openbox.err");
  const Atom check = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
  const auto wm_end = Clock::now() + 10s;
  // It starts out true so that a screen without a manager is ready as soon as it is connected;
  // from here openbox has to prove itself.
  wm_ready_ = false;
  while (!wm_ready_ && Clock::now() < wm_end) {
    Atom type;
    int format;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    // A missing property is also reported as Success, with n at 0, so the count decides. A window
    // manager sets this one on the root window when it takes over.
    if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), check, 0, 1, False, AnyPropertyType, &type, &format, &n,
                           &left, &data) == Success &&
        n > 0)
      wm_ready_ = true;
    if (data) XFree(data);
    if (!wm_ready_) std::this_thread::sleep_for(50ms);
  }
}

VirtualScreen::~VirtualScreen() {
  openbox_.stop();
  // Disconnect while the server still runs: Xlib ends the whole process when it finds its
  // connection broken.
  if (dpy_) XCloseDisplay(dpy_);
  xvfb_.stop();
  if (displayfd_ >= 0) close(displayfd_);
}

std::optional<Area> find_window(Display* d, const std::string& title) {
  return find_window_below(d, DefaultRootWindow(d), title);
}

// Empty when the server refuses, for example for an area reaching past the root window. The copy
// is made before XDestroyImage, which frees the pixels too.
std::string grab_bytes(Display* d, const Area& a) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), a.x, a.y, unsigned(a.w), unsigned(a.h), AllPlanes, ZPixmap);
  if (!img) return {};
  std::string out(img->data, size_t(img->bytes_per_line) * size_t(a.h));
  XDestroyImage(img);
  return out;
}

std::optional<Area> wait_painted(Display* d, const std::string& title, std::chrono::seconds timeout) {
  const auto end = Clock::now() + timeout;
  std::optional<Area> area;
  std::string last;
  while (Clock::now() < end) {
    std::this_thread::sleep_for(150ms);
    if (!area) area = find_window(d, title);
    if (!area) continue;
    const std::string now = grab_bytes(d, *area);
    // Looks for a byte that differs from all four bytes of the first pixel. A window of one flat
    // colour has none, so it counts as not painted yet.
    const bool painted = now.size() > 8 && now.find_first_not_of(now.substr(0, 4)) != std::string::npos;
    // Still means two equal grabs in a row, at least 150 ms apart. The area is kept from the first
    // find, so the window must not move meanwhile.
    if (painted && now == last) return area;
    last = now;
  }
  std::fprintf(stderr, "window %s: %s, last grab %zu bytes\n", title.c_str(),
               area ? (std::to_string(area->x) + "," + std::to_string(area->y) + " " + std::to_string(area->w) + "x" +
                       std::to_string(area->h))
                          .c_str()
                    : "not found",
               last.size());
  return std::nullopt;
}

std::vector<std::string> chromium_flags(const fs::path& profile) {
  return {TB_CHROMIUM,
          "--no-sandbox",
          "--test-type",
          "--disable-gpu",
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--hide-scrollbars",
          "--force-device-scale-factor=1",
          "--user-data-dir=" + profile.string()};
}

std::vector<std::string> app_window_argv(const fs::path& profile, const fs::path& html, int w, int h, bool smooth) {
  std::vector<std::string> argv = chromium_flags(profile);
  argv.push_back(smooth ? "--enable-smooth-scrolling" : "--disable-smooth-scrolling");
  argv.push_back("--window-position=0,0");
  argv.push_back("--window-size=" + std::to_string(w) + "," + std::to_string(h));
  argv.push_back("--app=file://" + html.string());
  return argv;
}

// The page <name>.html must already be written in dir. Profile, logs and picture carry the name,
// so several references can render at once.
void Reference::start(const fs::path& dir, const std::string& name, int w, int h) {
  png = dir / ("reference-" + name + ".png");
  std::vector<std::string> argv = chromium_flags(dir / ("headless-" + name));
  // Goes in after the program's path, which has to stay first.
  argv.insert(argv.begin() + 1, "--headless");
  argv.push_back("--window-size=" + std::to_string(w) + "," + std::to_string(h));
  argv.push_back("--screenshot=" + png.string());
  argv.push_back("file://" + (dir / (name + ".html")).string());
  render.start(argv, {"DISPLAY="}, dir / ("headless-" + name + ".out"), dir / ("headless-" + name + ".err"));
}

codec::PictureResult Reference::picture() {
  // A timeout gives an empty optional, which also differs from 0 and so counts as failure. Call
  // this once per start(), since wait() gives the exit code only once.
  if (render.wait(90s) != 0) return {{}, "headless rendering failed: " + png.string()};
  return codec::load_picture_file(png.string());
}

}  // namespace tb::e2e
