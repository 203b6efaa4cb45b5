// The first second of a capture, measured on the real program under its own Xvfb at
// 1920x1080 and 3840x2160, printed side by side:
//   dimmed   begin_capture to the overlay showing the frozen screen dimmed (after the
//            capture's fixed 280 ms wait before its grab)
//   editor   the mouse release that ends a dragged region to the editor showing the picture
//   scroll   Done of a manual scrolling capture about 12,000 px tall to the editor showing it
//   whole    ... to the editor holding all of it, ready for work (its size in the top bar; a
//            long picture shows its top first)
//
// The root window's background is a known pattern; a window of this program shows a tall
// page of random blocks that scrolls 120 px per wheel notch. A page-side script in the main
// window begins the captures one after another and reports each; this program acts as the
// user with XTest and polls sample pixels of the root until the expected picture is there.
// The editor's place for each kind of picture is found once, by searching the screen after
// a first run that is not timed. TB_RUNS=<n> sets the timed runs of region captures (5);
// TB_SCROLL_RUNS=<n> those of scrolling captures (2); TB_SIZES=1080 or 2160 one size only;
// TB_KEEP=1 keeps the run's files (the program's output) in the temporary folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::max(0, std::atoi(v)) : fallback;
}
const int kRuns = std::max(1, env_int("TB_RUNS", 5));
const int kScrollRuns = env_int("TB_SCROLL_RUNS", 2);
// The capture waits this long after hiding the program's windows, before its grab.
constexpr double kFixedWaitMs = 280.0;
// The overlay's dim layer: rgba(4,8,16,.45) over the frozen screen.
constexpr double kDimAlpha = 0.45;
constexpr int kDim[3] = {4, 8, 16};
// Blending may round either way; pictures in the editor at 100 % are exact.
constexpr int kDimTolerance = 3;
// The dragged region, and how far each run moves it so that every picture differs.
constexpr int kCropW = 400, kCropH = 300, kCropX = 120, kCropY = 260, kCropStep = 9;
// The scrolling page: blocks of random colours, tall enough for a capture of about 12,000 px.
constexpr int kBlock = 16;
constexpr int kPageH = 12600;
constexpr int kNotchPx = 120;
constexpr int kInset = 12;  // the dragged scroll area lies this far inside the page window
// The hook's rest after each capture: time for this program to see the editor.
constexpr int kRestMs = 3000;
constexpr int kFindMs = 20000;

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

class Child {
 public:
  ~Child() { stop(); }
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, const fs::path& out,
             int fd3 = -1) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.push_back(*e);
    for (const std::string& x : extra_env) envs.push_back(x);
    std::vector<char*> a, e;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const std::string& s : envs) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    const std::string err = out.string() + ".err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, fd3, 3);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&at, 0);
    const int rc = posix_spawnp(&pid_, a[0], &fa, &at, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    for (int i = 0; i < 150; ++i) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Lines "test-hook: {...}" that the program writes, read as they come; a line is taken by
// the first question it answers, in the order written.
class Reports {
 public:
  explicit Reports(fs::path file) : file_(std::move(file)) {}
  std::optional<std::string> next(const std::string& what, std::chrono::seconds timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
      for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
        if (it->find(what) != std::string::npos) {
          std::string line = std::move(*it);
          waiting_.erase(it);
          return line;
        }
      if (Clock::now() >= end) return std::nullopt;
      std::ifstream f(file_);
      f.seekg(static_cast<std::streamoff>(pos_));
      std::string line;
      bool more = false;
      while (std::getline(f, line)) {
        if (f.eof()) break;  // a line still being written
        pos_ += line.size() + 1;
        if (line.rfind("test-hook: ", 0) == 0) waiting_.push_back(line), more = true;
      }
      if (!more) std::this_thread::sleep_for(2ms);
    }
  }

 private:
  fs::path file_;
  size_t pos_ = 0;
  std::vector<std::string> waiting_;
};

int64_t number_after(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + key.size() + 3);
}

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

uint32_t mix(uint32_t a, uint32_t b) {
  uint32_t h = a * 73856093u ^ b * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

// The root's background: a random colour per 8 x 8 block, so that any part of it is found in
// one place only. The editor may place a picture half a pixel off and smooth it: samples are
// taken where a pixel's neighbours share its colour.
Rgb pattern(int x, int y) {
  const uint32_t h = mix(uint32_t(x / 8) + 0x9e37u, uint32_t(y / 8) + 0x79b9u);
  return {int(h & 255), int((h >> 8) & 255), int((h >> 16) & 255)};
}

// The scrolling page: a random colour per 16 x 16 block, never repeating in a way that
// could be mistaken for a shift.
Rgb page_pixel(int x, int y) {
  const uint32_t h = mix(uint32_t(x / kBlock), uint32_t(y / kBlock));
  return {int(h & 255), int((h >> 8) & 255), int((h >> 16) & 255)};
}

// Requests about windows that vanish or pixels off the screen fail harmlessly here.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

Rgb read_pixel(Display* dpy, Window root, int x, int y) {
  XImage* im = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!im) return {-1, -1, -1};
  const unsigned long v = XGetPixel(im, 0, 0);
  XDestroyImage(im);
  return {int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
}

bool near(const Rgb& a, const Rgb& b, int tol) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// A window of this program showing the page, scrolled by the wheel; its own connection and
// thread answer exposures and wheel notches at once.
class PageWindow {
 public:
  PageWindow(const std::string& display, int x, int y, int w, int h) : x_(x), y_(y), w_(w), h_(h) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    const int scr = DefaultScreen(dpy_);
    XSetWindowAttributes a{};
    a.override_redirect = True;  // placed exactly where asked, with or without a window manager
    a.event_mask = ExposureMask | ButtonPressMask;
    a.background_pixmap = None;
    win_ = XCreateWindow(dpy_, RootWindow(dpy_, scr), x, y, unsigned(w), unsigned(h), 0, 24, InputOutput,
                         DefaultVisual(dpy_, scr), CWOverrideRedirect | CWEventMask | CWBackPixmap, &a);
    XStoreName(dpy_, win_, "tb-bench-page");
    page_ = XCreatePixmap(dpy_, win_, unsigned(w), kPageH, 24);
    gc_ = XCreateGC(dpy_, page_, 0, nullptr);
    const int band = 512;
    std::vector<char> px(size_t(w) * band * 4);
    for (int top = 0; top < kPageH; top += band) {
      const int rows = std::min(band, kPageH - top);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < w; ++x) {
          const Rgb c = page_pixel(x, top + y);
          char* p = &px[(size_t(y) * w + x) * 4];
          p[0] = char(c.b), p[1] = char(c.g), p[2] = char(c.r), p[3] = 0;
        }
      XImage* img =
          XCreateImage(dpy_, DefaultVisual(dpy_, scr), 24, ZPixmap, 0, px.data(), unsigned(w), unsigned(rows), 32, 0);
      XPutImage(dpy_, page_, gc_, img, 0, 0, 0, top, unsigned(w), unsigned(rows));
      img->data = nullptr;
      XDestroyImage(img);
    }
    XMapRaised(dpy_, win_);
    XSync(dpy_, False);
    thread_ = std::thread([this] { loop(); });
  }
  ~PageWindow() { close(); }
  void close() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
    dpy_ = nullptr;
  }
  bool ok() const { return dpy_ != nullptr; }
  int x() const { return x_; }
  int y() const { return y_; }
  int w() const { return w_; }
  int h() const { return h_; }
  int offset() const { return offset_; }
  void to_top() { offset_ = 0, dirty_ = true; }
  bool at_bottom() const { return offset_ >= kPageH - h_; }

 private:
  void draw() { XCopyArea(dpy_, page_, win_, gc_, 0, offset_, unsigned(w_), unsigned(h_), 0, 0); }
  void loop() {
    while (!stop_) {
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type == Expose) draw();
        if (e.type == ButtonPress && (e.xbutton.button == 4 || e.xbutton.button == 5)) {
          const int step = e.xbutton.button == 5 ? kNotchPx : -kNotchPx;
          offset_ = std::clamp(offset_.load() + step, 0, kPageH - h_);
          draw();
        }
      }
      if (dirty_.exchange(false)) draw();
      XFlush(dpy_);
      pollfd pf{ConnectionNumber(dpy_), POLLIN, 0};
      poll(&pf, 1, 5);
    }
  }

  Display* dpy_ = nullptr;
  Window win_ = 0;
  Pixmap page_ = 0;
  GC gc_ = nullptr;
  int x_, y_, w_, h_;
  std::atomic<int> offset_{0};
  std::atomic<bool> dirty_{false}, stop_{false};
  std::thread thread_;
};

// Points of a w x h picture whose 5 x 5 neighbourhood is of one colour: they read the same
// where the picture is drawn smoothed, half a pixel off.
std::vector<std::pair<int, int>> steady_points(int w, int h, const std::function<Rgb(int, int)>& picture, size_t n) {
  std::vector<std::pair<int, int>> out;
  for (int k = 0; out.size() < n && k < 4000; ++k) {
    const int x = 2 + int(mix(uint32_t(k), 11u) % uint32_t(w - 4)),
              y = 2 + int(mix(uint32_t(k), 23u) % uint32_t(h - 4));
    bool same = true;
    for (int dy = -2; dy <= 2 && same; ++dy)
      for (int dx = -2; dx <= 2 && same; ++dx) same = picture(x + dx, y + dy) == picture(x, y);
    if (same) out.push_back({x, y});
  }
  return out;
}

constexpr int kShownTolerance = 2;

// Where a picture's top-left corner shows on the screen: found by a search of the whole root.
// `not_at` is where the picture's source itself shows, which does not count.
std::optional<std::pair<int, int>> find_picture(Display* dpy, Window root, int sw, int sh, int w, int h,
                                                const std::function<Rgb(int, int)>& picture,
                                                std::pair<int, int> not_at) {
  XImage* im = XGetImage(dpy, root, 0, 0, unsigned(sw), unsigned(sh), AllPlanes, ZPixmap);
  if (!im) return std::nullopt;
  auto at = [&](int x, int y) {
    const unsigned long v = XGetPixel(im, x, y);
    return Rgb{int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
  };
  const std::vector<std::pair<int, int>> points = steady_points(w, h, picture, 40);
  std::optional<std::pair<int, int>> found;
  for (int y = 0; y + h <= sh && !found; ++y)
    for (int x = 0; x + w <= sw && !found; ++x) {
      if (std::abs(x - not_at.first) <= 2 && std::abs(y - not_at.second) <= 2) continue;
      bool all = true;
      for (size_t i = 0; i < points.size() && all; ++i)
        all = near(at(x + points[i].first, y + points[i].second), picture(points[i].first, points[i].second),
                   kShownTolerance);
      if (all) found = std::make_pair(x, y);
    }
  XDestroyImage(im);
  return found;
}

// Polls sample pixels of a picture placed at `at` until they all show it.
bool wait_picture(Display* dpy, Window root, std::pair<int, int> at, int w, int h,
                  const std::function<Rgb(int, int)>& picture, std::chrono::seconds timeout) {
  const std::vector<std::pair<int, int>> points = steady_points(w, h, picture, 12);
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    bool all = true;
    for (auto [x, y] : points)
      if (!near(read_pixel(dpy, root, at.first + x, at.second + y), picture(x, y), kShownTolerance)) {
        all = false;
        break;
      }
    if (all) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

const char* kHook = R"JS(
const call = (name, args) => fetch('ipc://localhost/' + encodeURIComponent(name), {
  method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(args || {})});
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const until = async (f, ms) => { for (let t = 0; t < ms; t += 50) { if (await f()) return true; await sleep(50); } return false; };
await until(() => document.body && document.body.innerText.includes('Tamberlyn'), 90000);
const ends = [];
const prior = window.__zephranDeliver;
const ENDS = ['capture-ready', 'capture-cancelled', 'capture-error'];
// A scrolling capture's picture is whole in the editor when its top bar gives its size.
const whenWhole = (h) => {
  const want = '\u00d7 ' + h + ' px';
  const seen = () => document.body.innerText.includes(want);
  if (seen()) return __tbReport({stage: 'whole', t: Date.now()});
  const watch = new MutationObserver(() => {
    if (!seen()) return;
    watch.disconnect();
    __tbReport({stage: 'whole', t: Date.now()});
  });
  watch.observe(document.body, {childList: true, subtree: true, characterData: true});
};
window.__zephranDeliver = (name, payload) => {
  if (ENDS.includes(name)) ends.push({name, payload});
  if (name === 'capture-ready' && payload && payload.source === 'scroll') whenWhole(payload.h);
  if (name === 'capture-note') __tbReport({stage: 'note', payload});
  if (prior) prior(name, payload);
};
for (const e of ENDS) await call('plugin:event|listen', {event: e});
const manual = {auto: false, up: true, down: true, left: false, right: false, settleMs: 450, stepFraction: 0.6,
                maxSide: 30000, gridsOutput: ''};
const plan = __PLAN__;
await sleep(1500);
for (const [kind, rest] of plan) {
  const from = ends.length;
  const t = Date.now();
  await call('begin_capture', kind === 'scroll' ? {kind, scroll: manual} : {kind});
  __tbReport({stage: 'begun', kind, t});
  await until(() => ends.length > from, 120000);
  const e = ends[from] || {name: 'nothing'};
  __tbReport({stage: 'ended', how: e.name, h: e.payload && e.payload.h});
  await sleep(rest);
}
)JS";

struct Figures {
  std::vector<double> dimmed, editor, scroll, whole;
  std::string error;
};

Figures failed(std::string why) {
  Figures f;
  f.error = std::move(why);
  return f;
}

void note(const std::string& what) {
  if (std::getenv("TB_VERBOSE")) std::fprintf(stderr, "%s\n", what.c_str());
}

// The screen as a picture file, for a look at what went wrong.
void dump_screen(Display* dpy, Window root, int w, int h, const fs::path& file) {
  XImage* im = XGetImage(dpy, root, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!im) return;
  std::ofstream ppm(file, std::ios::binary);
  ppm << "P6\n" << w << " " << h << "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned long v = XGetPixel(im, x, y);
      const char px[3] = {char((v >> 16) & 255), char((v >> 8) & 255), char(v & 255)};
      ppm.write(px, 3);
    }
  XDestroyImage(im);
}

// Drags from one point to another as a hand would, and answers the moment of the release.
Clock::time_point drag(Display* dpy, int x0, int y0, int x1, int y1) {
  XTestFakeMotionEvent(dpy, -1, x0, y0, 0);
  XFlush(dpy);
  std::this_thread::sleep_for(60ms);
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XFlush(dpy);
  for (int k = 1; k <= 8; ++k) {
    std::this_thread::sleep_for(15ms);
    XTestFakeMotionEvent(dpy, -1, x0 + (x1 - x0) * k / 8, y0 + (y1 - y0) * k / 8, 0);
    XFlush(dpy);
  }
  std::this_thread::sleep_for(40ms);
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XFlush(dpy);
  return Clock::now();
}

// The pointer out of the way (of the dim samples, and of the next overlay's crosshair).
void park_pointer(Display* dpy, int w, int h) {
  XTestFakeMotionEvent(dpy, -1, w - 4, h - 4, 0);
  XFlush(dpy);
}

// The program's scrolling bar: a viewable override-redirect window of 600 x 64.
std::optional<std::pair<int, int>> find_bar(Display* dpy, Window root) {
  Window r, parent, *kids = nullptr;
  unsigned n = 0;
  std::optional<std::pair<int, int>> out;
  if (!XQueryTree(dpy, root, &r, &parent, &kids, &n)) return out;
  for (unsigned i = 0; i < n && !out; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable && a.width == 600 && a.height == 64)
      out = std::make_pair(a.x, a.y);
  }
  if (kids) XFree(kids);
  return out;
}

Figures run_size(const std::string& exe, int w, int h) {
  Figures res;
  const fs::path dir = [] {
    std::string t = (fs::temp_directory_path() / "tb-capture-bench-XXXXXX").string();
    return fs::path(mkdtemp(t.data()));
  }();
  int fds[2];
  if (pipe(fds) != 0) return failed("no pipe");
  Child xvfb;
  xvfb.start({"Xvfb", "-displayfd", "3", "-screen", "0", std::to_string(w) + "x" + std::to_string(h) + "x24",
              "-nolisten", "tcp", "-noreset"},
             {}, dir / "xvfb.out", fds[1]);
  close(fds[1]);
  std::string num;
  const auto end = Clock::now() + 20s;
  while (num.find('\n') == std::string::npos && Clock::now() < end) {
    pollfd pf{fds[0], POLLIN, 0};
    char buf[32];
    if (poll(&pf, 1, 200) == 1) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      num.append(buf, static_cast<size_t>(n));
    }
  }
  close(fds[0]);
  if (num.find('\n') == std::string::npos) return failed("Xvfb did not start");
  const std::string display = ":" + num.substr(0, num.find('\n'));
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return failed("cannot open " + display);
  XSetErrorHandler(ignore_x_error);
  const Window root = DefaultRootWindow(dpy);

  // The pattern as the root's background, so it comes back whenever a window leaves.
  {
    std::vector<char> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        const Rgb c = pattern(x, y);
        p[0] = char(c.b), p[1] = char(c.g), p[2] = char(c.r), p[3] = 0;
      }
    XImage* img = XCreateImage(dpy, DefaultVisual(dpy, 0), 24, ZPixmap, 0, px.data(), unsigned(w), unsigned(h), 32, 0);
    Pixmap pm = XCreatePixmap(dpy, root, unsigned(w), unsigned(h), 24);
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
    img->data = nullptr;
    XDestroyImage(img);
    XFreeGC(dpy, gc);
    XSetWindowBackgroundPixmap(dpy, root, pm);
    XClearWindow(dpy, root);
    XFreePixmap(dpy, pm);
    XSync(dpy, False);
  }
  // Right half of the screen; 600 px wide, so that its picture shows at 100 % in the editor.
  PageWindow page(display, w / 2 + 40, h / 10, 600, h * 8 / 10);
  if (!page.ok()) return failed("cannot show the scrolling page");

  // Dim samples on the left, away from the hint, the pointer and the page window.
  std::vector<std::pair<int, int>> samples;
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) samples.push_back({w * i / 10 + 3 * j, h * j / 5 + 7 * i});
  auto dimmed = [&] {
    for (auto [x, y] : samples) {
      const Rgb p = pattern(x, y), got = read_pixel(dpy, root, x, y);
      const Rgb want{int(std::lround(p.r * (1 - kDimAlpha) + kDim[0] * kDimAlpha)),
                     int(std::lround(p.g * (1 - kDimAlpha) + kDim[1] * kDimAlpha)),
                     int(std::lround(p.b * (1 - kDimAlpha) + kDim[2] * kDimAlpha))};
      if (!near(got, want, kDimTolerance)) return false;
    }
    return true;
  };

  // Each capture and the hook's rest after it; the first of each kind is for finding its
  // picture in the editor, which may take long on a busy machine.
  std::string plan = "[";
  for (int i = 0; i <= kRuns; ++i)
    plan += std::string(i ? "," : "") + "['region'," + std::to_string(i ? kRestMs : kFindMs) + "]";
  for (int i = 0; i < (kScrollRuns ? kScrollRuns + 1 : 0); ++i)
    plan += ",['scroll'," + std::to_string(i ? kRestMs : kFindMs) + "]";
  plan += "]";
  std::string hook = kHook;
  hook.replace(hook.find("__PLAN__"), 8, plan);
  const fs::path hook_path = dir / "hook.js";
  std::ofstream(hook_path) << hook;
  for (const char* sub : {"home", "run", "home/.config", "home/.cache", "home/.local/share"})
    fs::create_directories(dir / sub);
  fs::permissions(dir / "run", fs::perms::owner_all);
  Child prog;
  prog.start({exe},
             {"DISPLAY=" + display, "HOME=" + (dir / "home").string(), "XDG_RUNTIME_DIR=" + (dir / "run").string(),
              "XDG_CONFIG_HOME=" + (dir / "home/.config").string(), "XDG_CACHE_HOME=" + (dir / "home/.cache").string(),
              "XDG_DATA_HOME=" + (dir / "home/.local/share").string(), "NO_AT_BRIDGE=1",
              "TAMBERLYN_TEST_HOOK=" + hook_path.string()},
             dir / "out.txt");
  Reports reports(dir / "out.txt");

  auto begun = [&](const char* kind) -> std::optional<Clock::time_point> {
    const std::optional<std::string> line = reports.next("\"begun\"", 120s);
    if (!line || line->find(kind) == std::string::npos) {
      res.error = std::string("the ") + kind + " capture did not begin";
      return std::nullopt;
    }
    // The hook's clock is the wall clock: turned into this program's steady one.
    const double ago = double(wall_ms() - number_after(*line, "t"));
    const auto t0 = Clock::now() - std::chrono::microseconds(int64_t(ago * 1000));
    const auto give_up = Clock::now() + 30s;
    while (!dimmed() && Clock::now() < give_up) std::this_thread::sleep_for(1ms);
    if (Clock::now() >= give_up) {
      res.error = "the overlay never showed the frozen screen";
      return std::nullopt;
    }
    res.dimmed.push_back(ms_since(t0) - kFixedWaitMs);
    return Clock::now();
  };
  auto ended = [&](const char* how) {
    const std::optional<std::string> line = reports.next("\"ended\"", 120s);
    if (!line || line->find(how) == std::string::npos)
      res.error = std::string("the capture did not end in ") + how + ": " + line.value_or("no report");
    return line;
  };

  // Region captures: a box dragged on the root's pattern, a little further along each time.
  std::optional<std::pair<int, int>> region_at;
  for (int i = 0; i <= kRuns && res.error.empty(); ++i) {
    if (!begun("region")) break;
    std::this_thread::sleep_for(150ms);  // a hand takes this long at least
    const int cx = kCropX + i * kCropStep, cy = kCropY + i * kCropStep;
    auto crop = [cx, cy](int x, int y) { return pattern(cx + x, cy + y); };
    const Clock::time_point released = drag(dpy, cx, cy, cx + kCropW, cy + kCropH);
    park_pointer(dpy, w, h);
    if (!region_at) {
      ended("capture-ready");
      for (int k = 0; k < 36 && !region_at; ++k) {
        std::this_thread::sleep_for(500ms);
        region_at = find_picture(dpy, root, w, h, kCropW, kCropH, crop, {cx, cy});
        if (k == 6 && !region_at) dump_screen(dpy, root, w, h, dir / "editor-early.ppm");
      }
      if (!region_at) {
        res.error = "the editor never showed the dragged region";
        dump_screen(dpy, root, w, h, dir / "editor.ppm");
      }
      note("region picture found at " +
           (region_at ? std::to_string(region_at->first) + "," + std::to_string(region_at->second)
                      : std::string("nowhere")));
      continue;
    }
    if (wait_picture(dpy, root, *region_at, kCropW, kCropH, crop, 30s)) {
      res.editor.push_back(ms_since(released));
    } else {
      res.error = "the editor did not show the dragged region";
    }
    ended("capture-ready");
  }

  // Scrolling captures: the page's area, scrolled to its end by the wheel, then Done.
  std::optional<std::pair<int, int>> scroll_at;
  for (int i = 0; i < (kScrollRuns ? kScrollRuns + 1 : 0) && res.error.empty(); ++i) {
    page.to_top();
    if (!begun("scroll")) break;
    std::this_thread::sleep_for(150ms);
    const int ax = page.x() + kInset, ay = page.y() + kInset, aw = page.w() - 2 * kInset, ah = page.h() - 2 * kInset;
    auto top = [](int x, int y) { return page_pixel(kInset + x, kInset + y); };
    drag(dpy, ax, ay, ax + aw, ay + ah);
    std::optional<std::pair<int, int>> bar;
    for (int k = 0; k < 3000 && !bar; ++k) {
      bar = find_bar(dpy, root);
      if (!bar) std::this_thread::sleep_for(10ms);
    }
    if (!bar) {
      res.error = "the scrolling bar did not show";
      break;
    }
    std::this_thread::sleep_for(600ms);  // the run takes its first frame
    XTestFakeMotionEvent(dpy, -1, page.x() + page.w() / 2, page.y() + page.h() / 2, 0);
    while (!page.at_bottom()) {
      for (int k = 0; k < 2; ++k) {
        XTestFakeButtonEvent(dpy, 5, True, 0);
        XTestFakeButtonEvent(dpy, 5, False, 0);
      }
      XFlush(dpy);
      std::this_thread::sleep_for(220ms);
    }
    std::this_thread::sleep_for(600ms);
    XTestFakeMotionEvent(dpy, -1, bar->first + 600 - 92, bar->second + 32, 0);
    XFlush(dpy);
    std::this_thread::sleep_for(100ms);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XFlush(dpy);
    const Clock::time_point done = Clock::now();
    const int64_t done_wall = wall_ms();
    park_pointer(dpy, w, h);
    if (!scroll_at) {
      const std::optional<std::string> line = ended("capture-ready");
      reports.next("\"whole\"", 30s);
      note("scroll picture " + (line ? std::to_string(number_after(*line, "h")) : std::string("?")) + " px tall");
      for (int k = 0; k < 36 && !scroll_at; ++k) {
        std::this_thread::sleep_for(500ms);
        scroll_at = find_picture(dpy, root, w, h, std::min(aw, 400), std::min(ah, 400), top, {ax, ay});
      }
      if (!scroll_at) {
        res.error = "the editor never showed the scrolled page";
        dump_screen(dpy, root, w, h, dir / "editor.ppm");
      }
      continue;
    }
    if (wait_picture(dpy, root, *scroll_at, std::min(aw, 400), std::min(ah, 400), top, 30s)) {
      res.scroll.push_back(ms_since(done));
    } else {
      res.error = "the editor did not show the scrolled page";
    }
    if (const std::optional<std::string> line = reports.next("\"whole\"", 30s))
      res.whole.push_back(double(number_after(*line, "t") - done_wall));
    else if (res.error.empty())
      res.error = "the editor never had the whole scrolled page";
    ended("capture-ready");
  }
  if (!res.error.empty()) dump_screen(dpy, root, w, h, dir / "screen.ppm");
  prog.stop();
  page.close();
  XCloseDisplay(dpy);
  xvfb.stop();
  if (res.error.empty() && !std::getenv("TB_KEEP"))
    fs::remove_all(dir);
  else
    res.error += " (files kept in " + dir.string() + ")";
  if (std::getenv("TB_KEEP")) note("files kept in " + dir.string());
  return res;
}

std::string summary(std::vector<double> v) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  char b[96];
  std::snprintf(b, sizeof b, "%.0f ms (%.0f-%.0f, %zu)", v[v.size() / 2], v.front(), v.back(), v.size());
  return b;
}

}  // namespace

int main() {
  const char* exe = std::getenv("TB_EXE");
  const std::string program = exe ? exe : TB_DEFAULT_EXE;
  const std::string only = std::getenv("TB_SIZES") ? std::getenv("TB_SIZES") : "";
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("capture latency, medians (least-greatest, runs); load average %.2f %.2f %.2f at the start\n", load[0],
              load[1], load[2]);
  std::printf("%-11s  %-26s  %-26s  %-26s  %-26s\n", "screen", "begin to dimmed screen", "release to editor",
              "Done to editor (scroll)", "Done to whole picture");
  int status = 0;
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    if (!only.empty() && only != std::to_string(h)) continue;
    Figures f = run_size(program, w, h);
    std::printf("%4dx%-6d  %-26s  %-26s  %-26s  %-26s\n", w, h, summary(f.dimmed).c_str(), summary(f.editor).c_str(),
                summary(f.scroll).c_str(), summary(f.whole).c_str());
    if (!f.error.empty()) {
      std::printf("  failed: %s\n", f.error.c_str());
      status = 1;
    }
    std::fflush(stdout);
  }
  getloadavg(load, 3);
  std::printf("load average %.2f %.2f %.2f at the end (the dimmed figure is after the %.0f ms wait)\n", load[0],
              load[1], load[2], kFixedWaitMs);
  return status;
}
