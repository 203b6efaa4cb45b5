// Test helper: opens plain Xlib windows with known pixels and reports wheel buttons.
//   x11_helper ITEM...
//   win:TITLE:x,y,w,h     a top-level window painted with pattern(x, y) of its own pixels
//   child:x,y,w,h         a child of the last window (a nested one when repeated with nest:)
//   nest:x,y,w,h          a child of the last child
//   utility               the last window is a utility (tool) window
//   iconic                the last window starts minimised
//   dock                  the last window is a dock reserving its height at the screen's top
// Prints "ready" and then one "window <title> x y w h" line per window, then "button N"
// for each wheel button that reaches a window. Exits when stdin closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/x11/tests/pattern.h"

namespace {

struct Win {
  std::string title;
  Window id = 0;
  int w = 0, h = 0;
  bool top = false, iconic = false, exposed = false, mapped = false;
};

// Four comma-separated integers, nothing else.
bool parse_geom(const std::string& s, int* v) {
  const char* p = s.c_str();
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(p, &end, 10);
    if (end == p || errno != 0 || n < INT_MIN || n > INT_MAX || *end != (i < 3 ? ',' : '\0')) return false;
    v[i] = int(n);
    p = end + 1;
  }
  return true;
}

void paint(Display* d, const Win& w) {
  XImage* img = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), DefaultDepth(d, DefaultScreen(d)), ZPixmap, 0,
                             nullptr, unsigned(w.w), unsigned(w.h), 32, 0);
  img->data = static_cast<char*>(std::malloc(size_t(img->bytes_per_line) * size_t(w.h)));
  for (int y = 0; y < w.h; ++y)
    for (int x = 0; x < w.w; ++x) {
      const auto c = tb::platform::x11::test::pattern(x, y);
      XPutPixel(img, x, y, (unsigned long)(c[0]) << 16 | (unsigned long)(c[1]) << 8 | c[2]);
    }
  XPutImage(d, w.id, DefaultGC(d, DefaultScreen(d)), img, 0, 0, 0, 0, unsigned(w.w), unsigned(w.h));
  XDestroyImage(img);
}

}  // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  const Window root = DefaultRootWindow(d);
  const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom utility = XInternAtom(d, "_NET_WM_WINDOW_TYPE_UTILITY", False);
  std::vector<Win> wins;
  Window last_top = 0, last_child = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    int g[4];
    if (a.rfind("win:", 0) == 0) {
      const size_t c = a.find(':', 4);
      if (c == std::string::npos || !parse_geom(a.substr(c + 1), g)) return 3;
      Win w{a.substr(4, c - 4), 0, g[2], g[3], true};
      XSetWindowAttributes at{};
      at.event_mask = ExposureMask | ButtonPressMask | StructureNotifyMask;
      at.background_pixel = 0;
      w.id = XCreateWindow(d, root, g[0], g[1], unsigned(g[2]), unsigned(g[3]), 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWEventMask | CWBackPixel, &at);
      XSizeHints hints{};
      hints.flags = USPosition | USSize;
      hints.x = g[0], hints.y = g[1], hints.width = g[2], hints.height = g[3];
      XSetWMNormalHints(d, w.id, &hints);
      XStoreName(d, w.id, w.title.c_str());
      XChangeProperty(d, w.id, net_name, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(w.title.data()), int(w.title.size()));
      last_top = w.id;
      wins.push_back(w);
    } else if ((a.rfind("child:", 0) == 0 || a.rfind("nest:", 0) == 0) && last_top) {
      const bool nest = a[0] == 'n';
      if (!parse_geom(a.substr(a.find(':') + 1), g)) return 3;
      const Window parent = nest && last_child ? last_child : last_top;
      const Window c = XCreateSimpleWindow(d, parent, g[0], g[1], unsigned(g[2]), unsigned(g[3]), 0, 0, 0x336699);
      XMapWindow(d, c);
      if (!nest) last_child = c;
    } else if (a == "utility" && last_top) {
      XChangeProperty(d, last_top, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&utility),
                      1);
    } else if (a == "dock" && last_top) {
      const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
      XChangeProperty(d, last_top, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock),
                      1);
      // left, right, top, bottom, then the start and end of each edge's span
      const long strut[12] = {0, 0, wins.back().h, 0, 0, 0, 0, 0, 0, wins.back().w - 1, 0, 0};
      XChangeProperty(d, last_top, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(strut), 12);
    } else if (a == "iconic" && !wins.empty()) {
      XWMHints h{};
      h.flags = StateHint;
      h.initial_state = IconicState;
      XSetWMHints(d, wins.back().id, &h);
      wins.back().iconic = true;
    } else {
      return 3;
    }
  }
  for (const Win& w : wins) XMapWindow(d, w.id);
  XFlush(d);
  // Wait until every shown window is mapped and exposed, painting as exposes come. A window
  // wholly covered by its children gets no expose: after a second mapped, paint it anyway.
  auto all = [&](bool Win::*flag) {
    for (const Win& w : wins)
      if (!w.iconic && !(w.*flag)) return false;
    return true;
  };
  std::chrono::steady_clock::time_point mapped_at{};
  while (!all(&Win::exposed)) {
    if (all(&Win::mapped)) {
      if (mapped_at == std::chrono::steady_clock::time_point{}) mapped_at = std::chrono::steady_clock::now();
      if (std::chrono::steady_clock::now() - mapped_at > std::chrono::seconds(1)) break;
    }
    if (!XPending(d)) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 50);
      continue;
    }
    XEvent ev;
    XNextEvent(d, &ev);
    for (Win& w : wins) {
      if (ev.type == MapNotify && ev.xmap.window == w.id) w.mapped = true;
      if (ev.type == Expose && ev.xexpose.window == w.id) {
        paint(d, w);
        w.exposed = true;
      }
    }
  }
  for (const Win& w : wins)
    if (!w.iconic) paint(d, w);
  XSync(d, False);
  std::printf("ready\n");
  for (const Win& w : wins) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w.id, root, 0, 0, &x, &y, &child);
    std::printf("window %s %d %d %d %d\n", w.title.c_str(), x, y, w.w, w.h);
  }
  std::fflush(stdout);
  pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(d), POLLIN, 0}};
  for (;;) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == ButtonPress && ev.xbutton.button >= 4 && ev.xbutton.button <= 7) {
        std::printf("button %u\n", ev.xbutton.button);
        std::fflush(stdout);
      } else if (ev.type == Expose) {
        for (const Win& w : wins)
          if (ev.xexpose.window == w.id && ev.xexpose.count == 0) paint(d, w);
        XFlush(d);
      }
    }
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) {
      char buf[64];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
  }
  XCloseDisplay(d);
  return 0;
}
