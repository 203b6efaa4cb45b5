// A plain X11 window showing a known pattern, for the end-to-end capture test:
//   pattern_window X Y W H TITLE
// Pixel (x, y) of its inside is red x & 255, green y & 255, blue (7x + 13y) & 255. It
// repaints on every expose and runs until it is killed.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: pattern_window X Y W H TITLE\n");
    return 2;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const unsigned w = unsigned(std::atoi(argv[3])), h = unsigned(std::atoi(argv[4]));
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "pattern_window: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  Window win = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, w, h, 0, 0, 0);
  XStoreName(d, win, argv[5]);
  XSizeHints hints{};
  hints.flags = USPosition | USSize | PMinSize | PMaxSize;
  hints.x = x;
  hints.y = y;
  hints.width = hints.min_width = hints.max_width = int(w);
  hints.height = hints.min_height = hints.max_height = int(h);
  XSetWMNormalHints(d, win, &hints);
  XSelectInput(d, win, ExposureMask);

  Visual* visual = DefaultVisual(d, screen);
  std::vector<char> px(size_t(w) * h * 4);
  XImage* img = XCreateImage(d, visual, unsigned(DefaultDepth(d, screen)), ZPixmap, 0, px.data(), w, h, 32, 0);
  for (unsigned py = 0; py < h; ++py)
    for (unsigned pxl = 0; pxl < w; ++pxl) {
      const unsigned long r = pxl & 255, g = py & 255, b = (7 * pxl + 13 * py) & 255;
      XPutPixel(img, int(pxl), int(py), (r << 16) | (g << 8) | b);
    }
  GC gc = XCreateGC(d, win, 0, nullptr);
  XMapWindow(d, win);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == Expose && e.xexpose.count == 0) {
      XPutImage(d, win, gc, img, 0, 0, 0, 0, w, h);
      XFlush(d);
    }
  }
}
