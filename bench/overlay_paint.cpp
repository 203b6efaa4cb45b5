// Time from asking for a region capture to the overlay on screen with the frozen screen,
// dimmed: the real program under its own Xvfb, at 1920x1080 and 3840x2160.
//
// The root window's background is a known pattern. A page-side script in the main window
// begins a capture and says when; this program then polls sample pixels of the root until
// every one shows the pattern under the overlay's dim layer, and presses Esc to cancel.
// Printed per size: the median, least and greatest time over the runs, each without the
// capture's fixed wait before its grab (280 ms).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Child::start copies these variables for the programs it spawns.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// TB_RUNS=<n> takes more runs, for comparisons on a busy machine.
const int kRuns = std::getenv("TB_RUNS") ? std::max(1, std::atoi(std::getenv("TB_RUNS"))) : 5;
// The capture waits this long after hiding the program's windows, before its grab.
constexpr double kFixedWaitMs = 280.0;
// The overlay's dim layer: rgba(4,8,16,.45) over the frozen screen.
constexpr double kDimAlpha = 0.45;
constexpr int kDim[3] = {4, 8, 16};
// Blending in the web view may round either way.
constexpr int kTolerance = 3;

// Wall clock rather than the steady Clock, because the result is set against the Date.now() value
// sent by the page, which counts from the same epoch.
int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Owns at most one process, started as leader of its own process group so that its helpers can be
// signalled along with it.
class Child {
 public:
  // Stopping here means that an early return from run_size leaves no server or program behind.
  ~Child() { stop(); }
  // Runs argv[0], found through PATH, with its standard output in the file `out`. When fd3 is
  // given, the child sees it as descriptor 3.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, const fs::path& out,
             int fd3 = -1) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.push_back(*e);
    for (const std::string& x : extra_env) envs.push_back(x);
    // These hold pointers into the strings of argv and envs, so envs must be complete first: a
    // later push_back could move its strings and leave the pointers dangling.
    std::vector<char*> a, e;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const std::string& s : envs) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The file is emptied at the start, which fits Reports reading from offset 0.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, fd3, 3);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's pid; stop() depends on this when it
    // signals -pid_.
    posix_spawnattr_setpgroup(&at, 0);
    const int rc = posix_spawnp(&pid_, a[0], &fa, &at, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    // Back to -1 on failure, so that stop() has nothing to signal.
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }
  void stop() {
    // The guard matters: with pid_ at -1 the call below would become kill(1, ...), and with 0 it
    // would signal this program's own group.
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    // 150 waits of 20 ms give the process about 3 seconds to end by itself before SIGKILL.
    for (int i = 0; i < 150; ++i) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    kill(-pid_, SIGKILL);
    // SIGKILL can't be ignored, so this wait may block; it also reaps the child.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Lines "test-hook: {...}" that the program writes, read as they come.
class Reports {
 public:
  explicit Reports(fs::path file) : file_(std::move(file)) {}
  // The next report line holding `what`, or nothing by the deadline.
  std::optional<std::string> next(const std::string& what, std::chrono::seconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      // Opened anew on each pass, so no end-of-file state is left over from the last one; pos_
      // carries the place reached.
      std::ifstream f(file_);
      f.seekg(static_cast<std::streamoff>(pos_));
      std::string line;
      while (std::getline(f, line)) {
        if (f.eof()) break;  // a line still being written
        // Moved on only for whole lines, with 1 for the newline. A half-written line is therefore
        // read again from its start. Lines that don't match are passed for good, so callers must
        // ask for reports in the order they are written.
        pos_ += line.size() + 1;
        if (line.rfind("test-hook: ", 0) == 0 && line.find(what) != std::string::npos) return line;
      }
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }

 private:
  fs::path file_;
  size_t pos_ = 0;
};

// Finds "key": with its quotes, so that "t" does not match inside "stage", then skips the key and
// 3 more characters, the two quotes and the colon. From {"stage":"begun","t":1700} the key t gives
// 1700; a missing key gives -1.
int64_t number_after(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + key.size() + 3);
}

// Each channel stays within 40 to 239: at x = 100, red is 40 + 300 % 200 = 140. The floor of 40
// keeps dimmed and bare pixels apart: dimming lowers a value by 0.45 * (value - dim), at least
// 0.45 * (40 - 16) = 10.8, well beyond kTolerance.
unsigned char pattern(int x, int y, int c) {
  switch (c) {
    case 0: return static_cast<unsigned char>(40 + (x * 3) % 200);
    case 1: return static_cast<unsigned char>(40 + (y * 5) % 200);
    default: return static_cast<unsigned char>(40 + ((x + y) / 7) % 200);
  }
}

// The page's half of the exchange with run_size. Each round takes t before asking for the capture,
// reports "begun" once the call has returned, then waits for the first capture- event since the
// round began and reports its name as "ended", or "nothing" after about 60 seconds. `from` is
// noted before the call, so an early event still counts.
const char* kHook = R"JS(
const call = (name, args) => fetch('ipc://localhost/' + encodeURIComponent(name), {
  method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(args || {})});
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const until = async (f, ms) => { for (let t = 0; t < ms; t += 50) { if (await f()) return true; await sleep(50); } return false; };
await until(() => document.body && document.body.innerText.includes('Tamberlyn'), 90000);
// Only once the app has set its own receiver, which may happen after this script starts.
const ends = [];
const prior = window.__zephranDeliver;
window.__zephranDeliver = (name, payload) => { if (name.startsWith('capture-')) ends.push(name); if (prior) prior(name, payload); };
await call('plugin:event|listen', {event: 'capture-cancelled'});
for (let i = 0; i < __RUNS__; i++) {
  await sleep(1500);
  const from = ends.length;
  const t = Date.now();
  await call('begin_capture', {kind: 'region'});
  __tbReport({stage: 'begun', t});
  await until(() => ends.length > from, 60000);
  __tbReport({stage: 'ended', how: ends[from] || 'nothing'});
}
)JS";

struct Result {
  std::vector<double> ms;
  std::string error;
};

// Measures one screen size from start to end: server, pattern, program, then the runs. A non-empty
// error marks failure, even if some times were already taken.
Result run_size(const std::string& exe, int w, int h) {
  Result res;
  const fs::path dir = [] {
    std::string t = (fs::temp_directory_path() / "tb-overlay-bench-XXXXXX").string();
    return fs::path(mkdtemp(t.data()));
  }();
  int fds[2];
  if (pipe(fds) != 0) return {{}, "no pipe"};
  Child xvfb;
  // With -displayfd the server picks a free display number itself and writes it to descriptor 3,
  // the pipe's write end.
  xvfb.start({"Xvfb", "-displayfd", "3", "-screen", "0", std::to_string(w) + "x" + std::to_string(h) + "x24",
              "-nolisten", "tcp", "-noreset"},
             {}, dir / "xvfb.out", fds[1]);
  // Without closing our copy of the write end, read would never report the end of the pipe if the
  // server died, and the loop would wait out its 20 seconds.
  close(fds[1]);
  std::string num;
  const auto end = Clock::now() + 20s;
  // The number may arrive in pieces, so it counts as complete only at the newline.
  while (num.find('\n') == std::string::npos && Clock::now() < end) {
    pollfd pf{fds[0], POLLIN, 0};
    char buf[32];
    if (poll(&pf, 1, 200) == 1) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      num.append(buf, static_cast<size_t>(n));
    }
  }
  if (num.find('\n') == std::string::npos) return {{}, "Xvfb did not start"};
  const std::string display = ":" + num.substr(0, num.find('\n'));
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return {{}, "cannot open " + display};
  const Window root = DefaultRootWindow(dpy);

  // The pattern as the root's background, so it comes back whenever a window leaves.
  {
    std::vector<char> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        // The bytes of a pixel go blue, green, red, unused, hence channel 2 first.
        p[0] = static_cast<char>(pattern(x, y, 2));
        p[1] = static_cast<char>(pattern(x, y, 1));
        p[2] = static_cast<char>(pattern(x, y, 0));
        p[3] = 0;
      }
    XImage* img = XCreateImage(dpy, DefaultVisual(dpy, 0), 24, ZPixmap, 0, px.data(), w, h, 32, 0);
    Pixmap pm = XCreatePixmap(dpy, root, w, h, 24);
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, w, h);
    // XDestroyImage would free the pixel buffer, but px owns it; clearing the pointer prevents a
    // double free.
    img->data = nullptr;
    XDestroyImage(img);
    XFreeGC(dpy, gc);
    XSetWindowBackgroundPixmap(dpy, root, pm);
    // Setting a background does not repaint the window; clearing it does.
    XClearWindow(dpy, root);
    // The server keeps the pixmap for as long as the background uses it, so our handle can go now.
    XFreePixmap(dpy, pm);
    // Waits until the server has handled all of this, so the pattern is in place before the
    // program starts.
    XSync(dpy, False);
  }
  // Samples away from the hint at the top and from the pointer's corner.
  std::vector<std::pair<int, int>> samples;
  // A 4 by 4 grid at fifths of the screen, nudged so that the points don't share rows or columns:
  // at 1920x1080 the first is (387, 223) and the last (1548, 892).
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) samples.push_back({w * i / 5 + 3 * j, h * j / 5 + 7 * i});
  // True only if all 16 points match; a single one that is off, or can't be read, means not yet.
  auto dimmed = [&] {
    for (auto [x, y] : samples) {
      XImage* im = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
      if (!im) return false;
      const unsigned long v = XGetPixel(im, 0, 0);
      XDestroyImage(im);
      const int got[3] = {static_cast<int>((v >> 16) & 255), static_cast<int>((v >> 8) & 255),
                          static_cast<int>(v & 255)};
      for (int c = 0; c < 3; ++c) {
        // At (387, 223) the pattern's red is 40 + 1161 % 200 = 201, so 201 * 0.55 + 4 * 0.45 =
        // 112.35 is wanted and 110 to 115 pass.
        const double want = pattern(x, y, c) * (1 - kDimAlpha) + kDim[c] * kDimAlpha;
        if (std::abs(got[c] - want) > kTolerance) return false;
      }
    }
    return true;
  };

  std::string hook = kHook;
  // 8 is the length of the placeholder. The script must make as many rounds as the loop below
  // expects.
  hook.replace(hook.find("__RUNS__"), 8, std::to_string(kRuns));
  const fs::path hook_path = dir / "hook.js";
  std::ofstream(hook_path) << hook;
  for (const char* sub : {"home", "run", "home/.config", "home/.cache", "home/.local/share"})
    fs::create_directories(dir / sub);
  // A runtime directory is meant to be open to its owner alone.
  fs::permissions(dir / "run", fs::perms::owner_all);
  Child prog;
  prog.start({exe},
             {"DISPLAY=" + display, "HOME=" + (dir / "home").string(), "XDG_RUNTIME_DIR=" + (dir / "run").string(),
              "XDG_CONFIG_HOME=" + (dir / "home/.config").string(), "XDG_CACHE_HOME=" + (dir / "home/.cache").string(),
              "XDG_DATA_HOME=" + (dir / "home/.local/share").string(), "NO_AT_BRIDGE=1",
              "TAMBERLYN_TEST_HOOK=" + hook_path.string()},
             dir / "out.txt");
  Reports reports(dir / "out.txt");
  const KeyCode esc = XKeysymToKeycode(dpy, XK_Escape);
  for (int i = 0; i < kRuns && res.error.empty(); ++i) {
    // The first wait also covers the program's start, for which the script allows about 90
    // seconds.
    const std::optional<std::string> begun = reports.next("\"begun\"", 120s);
    if (!begun) {
      res.error = "the capture did not begin";
      break;
    }
    const int64_t t0 = number_after(*begun, "t");
    const auto give_up = Clock::now() + 30s;
    while (!dimmed() && Clock::now() < give_up) std::this_thread::sleep_for(1ms);
    // Read as soon as the samples match, before anything else can add to the time.
    const int64_t t1 = wall_ms();
    if (Clock::now() >= give_up) {
      res.error = "the overlay never showed the frozen screen";
      break;
    }
    // If the overlay shows 430 ms after t, 150 is recorded.
    res.ms.push_back(static_cast<double>(t1 - t0) - kFixedWaitMs);
    // Esc until the capture ends: the overlay takes the keyboard only once it is shown.
    std::optional<std::string> ended;
    for (int k = 0; k < 20 && !ended; ++k) {
      // The pointer moves one pixel further on each try, so every try brings a real movement along
      // with the key.
      XTestFakeMotionEvent(dpy, -1, w / 2 + k, h / 2, 0);
      XTestFakeKeyEvent(dpy, esc, True, 0);
      XTestFakeKeyEvent(dpy, esc, False, 0);
      // Nothing here waits for an answer from the server, so the events could otherwise sit in
      // Xlib's buffer.
      XFlush(dpy);
      ended = reports.next("\"ended\"", 3s);
    }
    // The end must come from the cancel event; another capture- event, or none, fails the run.
    if (!ended || ended->find("capture-cancelled") == std::string::npos) res.error = "Esc did not cancel";
  }
  // The program goes first, while its display still exists, and the server last.
  prog.stop();
  XCloseDisplay(dpy);
  xvfb.stop();
  close(fds[0]);
  if (res.error.empty())
    fs::remove_all(dir);
  else
    res.error += " (files kept in " + dir.string() + ")";
  return res;
}

}  // namespace

int main(int argc, char** argv) {
  // TB_EXE selects another program to measure.
  const char* exe = std::getenv("TB_EXE");
  const std::string program = exe ? exe : TB_DEFAULT_EXE;
  (void)argc;
  (void)argv;
  int status = 0;
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    Result r = run_size(program, w, h);
    // One size failing does not stop the other; it only makes the exit status 1.
    if (!r.error.empty() || r.ms.empty()) {
      std::printf("overlay painted %dx%d: failed: %s\n", w, h, r.error.c_str());
      status = 1;
      continue;
    }
    // Sorting puts the least first and the greatest last. The median is the element at size / 2:
    // index 2 of 5 runs, and the upper of the two middle ones for an even count.
    std::sort(r.ms.begin(), r.ms.end());
    std::printf("overlay painted %dx%d: median %.0f ms, least %.0f, greatest %.0f (%zu runs, after the %.0f ms wait)\n",
                w, h, r.ms[r.ms.size() / 2], r.ms.front(), r.ms.back(), r.ms.size(), kFixedWaitMs);
  }
  return status;
}
