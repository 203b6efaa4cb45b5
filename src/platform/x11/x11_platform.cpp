#include "platform/x11/x11_platform.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <atomic>
#include <map>
#include <mutex>

// Xlib's None is a macro that would clash with our enumerators.
namespace {
constexpr unsigned long kNone = None;
}
#undef None

namespace tb::platform::x11 {

namespace {

// Longest property we read (in 32-bit units): client lists, titles, work areas. Bounds what
// a misbehaving client can make us copy.
constexpr long kMaxPropertyLongs = 1 << 16;
// Descendants visited per window when gathering its parts: real windows have a handful;
// the bound keeps a pathological tree from stalling a capture.
constexpr int kMaxDescendantsVisited = 4096;
// Wheel buttons of the X core protocol.
constexpr unsigned kButtonUp = 4, kButtonDown = 5, kButtonLeft = 6, kButtonRight = 7;
constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;
// Frame sides beyond this are a bogus property, not a frame: clamped so rectangles stay sane.
constexpr unsigned long kMaxFrameExtent = 4096;
constexpr long kIconicState = 3;  // WM_STATE value of a minimised window (ICCCM)

// --- errors
// One process-wide handler: errors on our own connections are expected (windows vanish
// while a tree is walked) and only make the call that caused them fail; errors on other
// connections (the GUI toolkit's) go to whatever handler was there before ours.
std::mutex g_error_mutex;
std::map<Display*, int>& our_displays() {
  static std::map<Display*, int> m;
  return m;
}
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
  XErrorHandler prev = nullptr;
  {
    std::lock_guard lock(g_error_mutex);
    auto it = our_displays().find(d);
    if (it != our_displays().end()) {
      if (it->second == 0) it->second = e->error_code;
      return 0;
    }
    prev = g_previous_handler;
  }
  return prev ? prev(d, e) : 0;
}

// Someone (a toolkit) may install its own handler after us; put ours back before each use.
void install_error_handler() {
  std::lock_guard lock(g_error_mutex);
  XErrorHandler old = XSetErrorHandler(on_x_error);
  if (old != on_x_error) g_previous_handler = old;
}

int take_error(Display* d) {
  std::lock_guard lock(g_error_mutex);
  int& e = our_displays()[d];
  const int out = e;
  e = 0;
  return out;
}

enum AtomId {
  kWmCheck,
  kClientListStacking,
  kClientList,
  kWmPid,
  kWmState,
  kNetWmState,
  kStateHidden,
  kWmDesktop,
  kCurrentDesktop,
  kFrameExtents,
  kNetWmName,
  kUtf8String,
  kWindowType,
  kWorkArea,
  kClientMachine,
  kTypeUtility,
  kTypeToolbar,
  kTypeMenu,
  kTypeSplash,
  kTypeDock,
  kTypeDropdown,
  kTypePopup,
  kTypeTooltip,
  kTypeNotification,
  kTypeCombo,
  kTypeDnd,
  kAtomCount
};
const char* const kAtomNames[kAtomCount] = {
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_CLIENT_LIST",
    "_NET_WM_PID",
    "WM_STATE",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_DESKTOP",
    "_NET_CURRENT_DESKTOP",
    "_NET_FRAME_EXTENTS",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WORKAREA",
    "WM_CLIENT_MACHINE",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
};

struct Property {
  Atom type = kNone;
  int format = 0;
  std::vector<unsigned long> longs;  // format 32 (Xlib hands these out as longs)
  std::string bytes;                 // format 8
};

// Channel position and width of a colour mask, for images that are not B,G,R,X.
struct Channel {
  int shift = 0, bits = 0;
  explicit Channel(unsigned long mask) {
    if (mask) {
      shift = std::countr_zero(mask);
      bits = std::popcount(mask);
    }
  }
  uint8_t get(unsigned long px) const {
    if (bits == 0) return 0;
    const unsigned long v = (px >> shift) & ((1ul << bits) - 1);
    return bits >= 8 ? uint8_t(v >> (bits - 8)) : uint8_t(v * 255 / ((1ul << bits) - 1));
  }
};

void convert(const XImage* img, uint8_t* dst, size_t stride) {
  const bool bgrx = img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 &&
                    img->blue_mask == 0xFF && img->byte_order == LSBFirst && std::endian::native == std::endian::little;
  if (bgrx) {
    for (int y = 0; y < img->height; ++y) {
      const uint8_t* s = reinterpret_cast<const uint8_t*>(img->data) + size_t(y) * size_t(img->bytes_per_line);
      uint8_t* d = dst + size_t(y) * stride;
      for (int x = 0; x < img->width; ++x) {
        uint32_t v;
        std::memcpy(&v, s + size_t(x) * 4, 4);
        v = ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16) | 0xFF000000u;
        std::memcpy(d + size_t(x) * 4, &v, 4);
      }
    }
    return;
  }
  const Channel r(img->red_mask), g(img->green_mask), b(img->blue_mask);
  XImage* im = const_cast<XImage*>(img);
  for (int y = 0; y < img->height; ++y) {
    uint8_t* d = dst + size_t(y) * stride;
    for (int x = 0; x < img->width; ++x) {
      const unsigned long px = XGetPixel(im, x, y);
      d[size_t(x) * 4 + 0] = r.get(px);
      d[size_t(x) * 4 + 1] = g.get(px);
      d[size_t(x) * 4 + 2] = b.get(px);
      d[size_t(x) * 4 + 3] = 255;
    }
  }
}

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

class X11Platform final : public Platform {
  // Shared memory the server writes into: grabs (and held grabs), and the tinted copies of
  // held grabs. Kept from one use to the next, so its pages are already in place.
  struct Segment {
    XShmSegmentInfo info{};
    size_t size = 0;
    Pixmap pixmap = kNone;  // a held grab's pixmap made of it: nothing else writes there meanwhile
  };
  struct Held {
    Rect area;
    Pixmap shown = kNone;
  };

 public:
  X11Platform(Display* d, bool use_shm) : dpy_(d), use_shm_(use_shm) {
    {
      std::lock_guard lock(g_error_mutex);
      our_displays()[dpy_] = 0;
    }
    install_error_handler();
    screen_ = DefaultScreen(dpy_);
    root_ = RootWindow(dpy_, screen_);
    XInternAtoms(dpy_, const_cast<char**>(kAtomNames), kAtomCount, False, atoms_);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    shm_ok_ = XShmQueryVersion(dpy_, &major, &minor, &pixmaps);
    shm_pixmaps_ = shm_ok_ && pixmaps && XShmPixmapFormat(dpy_) == ZPixmap;
    {
      int render_ev = 0, render_err = 0;
      render_ok_ = XRenderQueryExtension(dpy_, &render_ev, &render_err);
    }
    int ev = 0, err = 0;
    xtest_ok_ = XTestQueryExtension(dpy_, &ev, &err, &major, &minor);
    randr_ok_ = XRRQueryExtension(dpy_, &ev, &err) && XRRQueryVersion(dpy_, &major, &minor) &&
                (major > 1 || (major == 1 && minor >= 5));
    keycodes_[0] = {XKeysymToKeycode(dpy_, XK_Escape), 0};
    keycodes_[1] = {XKeysymToKeycode(dpy_, XK_Return), XKeysymToKeycode(dpy_, XK_KP_Enter)};
    select_raw_keys();
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) host_ = host;
    pid_ = static_cast<unsigned long>(getpid());
  }

  ~X11Platform() override {
    for (const auto& [pm, h] : held_) {
      free_pixmap(h.shown);
      free_pixmap(pm);
    }
    release_segment(seg_);
    release_segment(shade_);
    XCloseDisplay(dpy_);
    std::lock_guard lock(g_error_mutex);
    our_displays().erase(dpy_);
  }

  std::atomic<bool> last_shm{false};

 protected:
  Rect screen_bounds_impl() override {
    std::lock_guard lock(mu_);
    install_error_handler();
    return root_bounds();
  }

  void release_grab_memory_impl() override {
    std::lock_guard lock(mu_);
    install_error_handler();
    release_segment(seg_);
  }

  GrabError grab_impl(Rect a, uint8_t* dst, size_t stride) override {
    std::lock_guard lock(mu_);
    install_error_handler();
    drain_key_events();
    last_shm = false;
    XImage* img = nullptr;
    if (use_shm_ && shm_ok_) img = shm_grab(root_, a);
    const bool from_shm = img != nullptr;
    if (!img) {
      img = XGetImage(dpy_, root_, a.x, a.y, unsigned(a.w), unsigned(a.h), AllPlanes, ZPixmap);
      take_error(dpy_);
    }
    if (!img) return GrabError::CopyFailed;
    if (img->width != a.w || img->height != a.h) {
      destroy_image(img, from_shm);
      return GrabError::CopyFailed;
    }
    convert(img, dst, stride);
    destroy_image(img, from_shm);
    last_shm = from_shm;
    return GrabError::Ok;
  }

  // Held in the grab's shared segment where the server can make a pixmap of it, the tinted
  // copy in a segment of its own: the copies land in memory the server has touched before (a
  // fresh 4K pixmap costs it 100-250 ms of page faults on this kind of machine), and reading
  // the grab back is only the conversion. Else in pixmaps of the server's own.
  HeldIds hold_impl(Rect a, Tint tint) override {
    std::lock_guard lock(mu_);
    install_error_handler();
    take_error(dpy_);
    const unsigned depth = unsigned(DefaultDepth(dpy_, screen_));
    Pixmap pm = segment_pixmap(seg_, a);
    if (pm == kNone) pm = XCreatePixmap(dpy_, root_, unsigned(a.w), unsigned(a.h), depth);
    // The root's copy includes the windows on it, as a grab of the root does.
    XGCValues v{};
    v.subwindow_mode = IncludeInferiors;
    v.graphics_exposures = False;
    GC gc = XCreateGC(dpy_, pm, GCSubwindowMode | GCGraphicsExposures, &v);
    XCopyArea(dpy_, root_, pm, gc, a.x, a.y, unsigned(a.w), unsigned(a.h), 0, 0);
    Pixmap shown = render_ok_ ? segment_pixmap(shade_, a) : kNone;
    if (shown != kNone) {
      XCopyArea(dpy_, pm, shown, gc, 0, 0, unsigned(a.w), unsigned(a.h), 0, 0);
      lay_tint(shown, a, tint);
    }
    XFreeGC(dpy_, gc);
    // Done by the server before this returns: the copy is the moment of the grab, and
    // other connections may read the pixmaps at once.
    XSync(dpy_, False);
    if (take_error(dpy_) != 0) {  // BadAlloc for a pixmap this large, most likely
      free_pixmap(shown);
      free_pixmap(pm);
      return {};
    }
    held_[pm] = {a, shown};
    return {pm, shown};
  }

  // Premultiplied, 16 bits a channel, as the render extension takes a colour.
  void lay_tint(Pixmap pm, Rect a, Tint t) {
    if (!t.a) return;
    XRenderPictFormat* format = XRenderFindVisualFormat(dpy_, DefaultVisual(dpy_, screen_));
    if (!format) return;
    const ::Picture pic = XRenderCreatePicture(dpy_, pm, format, 0, nullptr);
    auto premultiplied = [&](uint8_t c) { return static_cast<unsigned short>(uint32_t(c) * t.a * 257u / 255u); };
    const XRenderColor c{premultiplied(t.r), premultiplied(t.g), premultiplied(t.b),
                         static_cast<unsigned short>(uint32_t(t.a) * 257u)};
    XRenderFillRectangle(dpy_, PictOpOver, pic, &c, 0, 0, unsigned(a.w), unsigned(a.h));
    XRenderFreePicture(dpy_, pic);
  }

  GrabError read_held_impl(uint64_t id, Rect a, uint8_t* dst, size_t stride) override {
    std::lock_guard lock(mu_);
    install_error_handler();
    const Pixmap pm = Pixmap(id);
    const auto it = held_.find(pm);
    if (it == held_.end() || it->second.area.w != a.w || it->second.area.h != a.h) return GrabError::CopyFailed;
    last_shm = false;
    XImage* img = nullptr;
    bool from_shm = false;
    if (pm == seg_.pixmap) {
      // The pixels are in the segment already: only an image to read them through.
      img = XShmCreateImage(dpy_, DefaultVisual(dpy_, screen_), unsigned(DefaultDepth(dpy_, screen_)), ZPixmap,
                            seg_.info.shmaddr, &seg_.info, unsigned(a.w), unsigned(a.h));
      from_shm = img != nullptr;
    } else if (use_shm_ && shm_ok_ && seg_.pixmap == kNone) {
      img = shm_grab(pm, a);
      from_shm = img != nullptr;
    }
    if (!img) {
      img = XGetImage(dpy_, pm, a.x, a.y, unsigned(a.w), unsigned(a.h), AllPlanes, ZPixmap);
      take_error(dpy_);
    }
    if (!img) return GrabError::CopyFailed;
    if (img->width != a.w || img->height != a.h) {
      destroy_image(img, from_shm);
      return GrabError::CopyFailed;
    }
    // A pixmap has no visual, so Xlib leaves the colour masks empty: it was made with the
    // screen's depth, whose pixels the default visual describes.
    if (!img->red_mask && !img->green_mask && !img->blue_mask) {
      const Visual* v = DefaultVisual(dpy_, screen_);
      img->red_mask = v->red_mask;
      img->green_mask = v->green_mask;
      img->blue_mask = v->blue_mask;
    }
    convert(img, dst, stride);
    destroy_image(img, from_shm);
    last_shm = from_shm;
    return GrabError::Ok;
  }

  void drop_held_impl(uint64_t id) override {
    std::lock_guard lock(mu_);
    install_error_handler();
    const auto it = held_.find(Pixmap(id));
    if (it == held_.end()) return;
    // A window showing the tinted copy as its background keeps it alive in the server.
    free_pixmap(it->second.shown);
    free_pixmap(it->first);
    held_.erase(it);
  }

  bool show_held_impl(uint64_t shown, uint64_t window, Point at) override {
    std::lock_guard lock(mu_);
    install_error_handler();
    take_error(dpy_);
    const ::Window w = ::Window(window);
    XSetWindowBackgroundPixmap(dpy_, w, Pixmap(shown));
    // Moved onto the screen, the window is exposed and the server paints the background at
    // once, without waiting for the window's program.
    XMoveWindow(dpy_, w, at.x, at.y);
    XSync(dpy_, False);
    return take_error(dpy_) == 0;
  }

  std::vector<RawWindow> windows_impl() override {
    std::lock_guard lock(mu_);
    install_error_handler();
    drain_key_events();
    std::vector<RawWindow> out;
    const bool wm = wm_present();
    std::vector<Window> clients;
    if (wm) {
      Property p = property(root_, atoms_[kClientListStacking], XA_WINDOW);
      if (p.longs.empty()) p = property(root_, atoms_[kClientList], XA_WINDOW);
      clients.assign(p.longs.rbegin(), p.longs.rend());  // stacking order is bottom to top
    }
    if (!wm || clients.empty()) clients = children_top_first(root_);
    const Property cur = property(root_, atoms_[kCurrentDesktop], XA_CARDINAL);
    const unsigned long desktop = cur.longs.empty() ? 0 : cur.longs[0];
    for (Window w : clients) {
      XWindowAttributes at;
      if (!XGetWindowAttributes(dpy_, w, &at) || at.c_class == InputOnly) {
        take_error(dpy_);
        continue;
      }
      // Without a window manager the root's children include helper windows of every
      // toolkit: only titled, non-popup windows are application windows.
      if (!wm && at.override_redirect) continue;
      RawWindow rw;
      rw.title = title(w);
      if (!wm && rw.title.empty()) continue;
      rw.visible = at.map_state == IsViewable;
      if (!rw.visible) continue;  // nothing more to read of a window that is not listed
      int ax = 0, ay = 0;
      Window child = kNone;
      if (!XTranslateCoordinates(dpy_, w, root_, 0, 0, &ax, &ay, &child)) {
        take_error(dpy_);
        continue;
      }
      rw.r = {ax - at.border_width, ay - at.border_width, at.width + 2 * at.border_width,
              at.height + 2 * at.border_width};
      const Property fe = property(w, atoms_[kFrameExtents], XA_CARDINAL);
      if (fe.longs.size() >= 4) {
        const auto side = [&](size_t k) { return int32_t(std::min(fe.longs[k], kMaxFrameExtent)); };
        const int32_t l = side(0), r = side(1), t = side(2), b = side(3);
        rw.r = {rw.r.x - l, rw.r.y - t, rw.r.w + l + r, rw.r.h + t + b};
      }
      const Property ws = property(w, atoms_[kWmState], atoms_[kWmState]);
      const Property ns = property(w, atoms_[kNetWmState], XA_ATOM);
      rw.minimised = (!ws.longs.empty() && long(ws.longs[0]) == kIconicState) ||
                     std::find(ns.longs.begin(), ns.longs.end(), atoms_[kStateHidden]) != ns.longs.end();
      const Property wd = property(w, atoms_[kWmDesktop], XA_CARDINAL);
      rw.hidden_elsewhere = !wd.longs.empty() && wd.longs[0] != kAllDesktops && wd.longs[0] != desktop;
      rw.own_process = own(w);
      const Property type = property(w, atoms_[kWindowType], XA_ATOM);
      if (!type.longs.empty())
        for (int k = kTypeUtility; k <= kTypeDnd; ++k)
          if (type.longs[0] == atoms_[k]) rw.tool = true;
      int visited = 0;
      gather_descendants(w, ax, ay, rw.descendants, visited);
      out.push_back(std::move(rw));
    }
    take_error(dpy_);
    return out;
  }

  std::vector<RawMonitor> monitors_impl() override {
    std::lock_guard lock(mu_);
    install_error_handler();
    drain_key_events();
    std::vector<RawMonitor> out;
    if (!randr_ok_) return out;
    int n = 0;
    XRRMonitorInfo* m = XRRGetMonitors(dpy_, root_, True, &n);
    for (int i = 0; m && i < n; ++i) out.push_back({{m[i].x, m[i].y, m[i].width, m[i].height}, m[i].primary != 0});
    if (m) XRRFreeMonitors(m);
    take_error(dpy_);
    return out;
  }

  Rect work_area_impl() override {
    std::lock_guard lock(mu_);
    install_error_handler();
    const Rect screen = root_bounds();
    if (!wm_present()) return screen;
    const Property wa = property(root_, atoms_[kWorkArea], XA_CARDINAL);
    const Property cur = property(root_, atoms_[kCurrentDesktop], XA_CARDINAL);
    const size_t d = cur.longs.empty() ? 0 : size_t(cur.longs[0]);
    if (d >= wa.longs.size() / 4) return screen;
    const auto v = [&](size_t k) { return int32_t(std::min<unsigned long>(wa.longs[4 * d + k], INT32_MAX)); };
    return {v(0), v(1), v(2), v(3)};
  }

  Point pointer_impl() override {
    std::lock_guard lock(mu_);
    install_error_handler();
    drain_key_events();
    Window r = kNone, c = kNone;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(dpy_, root_, &r, &c, &rx, &ry, &wx, &wy, &mask)) return {};
    return {rx, ry};
  }

  void move_pointer_impl(Point p) override {
    std::lock_guard lock(mu_);
    install_error_handler();
    drain_key_events();
    if (xtest_ok_)
      XTestFakeMotionEvent(dpy_, screen_, p.x, p.y, CurrentTime);
    else
      XWarpPointer(dpy_, kNone, root_, 0, 0, 0, 0, p.x, p.y);
    XSync(dpy_, False);
  }

  void wheel_impl(std::span<const WheelNotch> notches) override {
    std::lock_guard lock(mu_);
    install_error_handler();
    drain_key_events();
    if (!xtest_ok_) return;
    for (const WheelNotch& n : notches) {
      const unsigned b =
          n.horizontal ? (n.sign > 0 ? kButtonRight : kButtonLeft) : (n.sign > 0 ? kButtonUp : kButtonDown);
      XTestFakeButtonEvent(dpy_, b, True, CurrentTime);
      XTestFakeButtonEvent(dpy_, b, False, CurrentTime);
    }
    XSync(dpy_, False);  // the whole batch reaches the server before we return
  }

  std::array<KeyReport, kKeyCount> keys_impl() override {
    std::lock_guard lock(mu_);
    install_error_handler();
    XSync(dpy_, False);  // every press the server has seen so far is in our queue now
    drain_key_events();
    std::array<KeyReport, kKeyCount> out{};
    for (int k = 0; k < kKeyCount; ++k) out[size_t(k)].pressed = pressed_[size_t(k)];
    pressed_ = {};
    char map[32] = {};
    XQueryKeymap(dpy_, map);
    for (int k = 0; k < kKeyCount; ++k)
      for (KeyCode kc : keycodes_[size_t(k)])
        if (kc != 0 && (map[kc / 8] >> (kc % 8)) & 1) out[size_t(k)].down = true;
    return out;
  }

  void sleep_impl(std::chrono::milliseconds d) override { steady_sleep(d); }
  std::chrono::nanoseconds now_impl() override { return steady_now(); }

 private:
  Rect root_bounds() {
    Window r = kNone;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, bw = 0, depth = 0;
    if (!XGetGeometry(dpy_, root_, &r, &x, &y, &w, &h, &bw, &depth)) return {};
    return {0, 0, int32_t(w), int32_t(h)};
  }

  // Moves the raw key presses that have arrived into pressed_. Called under mu_ by every
  // operation, so the queue never holds more than the presses since the last call.
  void drain_key_events() {
    while (XEventsQueued(dpy_, QueuedAlready) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      XGenericEventCookie* c = &ev.xcookie;
      if (c->type != GenericEvent || c->extension != xi_opcode_ || !XGetEventData(dpy_, c)) continue;
      if (c->evtype == XI_RawKeyPress) {
        const int code = static_cast<XIRawEvent*>(c->data)->detail;
        for (int k = 0; k < kKeyCount; ++k)
          for (KeyCode kc : keycodes_[size_t(k)])
            if (kc != 0 && kc == code) pressed_[size_t(k)] = true;
      }
      XFreeEventData(dpy_, c);
    }
  }

  // Raw key presses reach the root of every client that asks, whatever has the focus.
  void select_raw_keys() {
    int ev = 0, err = 0;
    if (!XQueryExtension(dpy_, "XInputExtension", &xi_opcode_, &ev, &err)) return;
    int major = 2, minor = 2;
    if (XIQueryVersion(dpy_, &major, &minor) != Success) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(dpy_, root_, &mask, 1);
    XSync(dpy_, False);
    take_error(dpy_);
  }

  bool wm_present() {
    const Property a = property(root_, atoms_[kWmCheck], XA_WINDOW);
    if (a.longs.empty()) return false;
    const Property b = property(Window(a.longs[0]), atoms_[kWmCheck], XA_WINDOW);
    return !b.longs.empty() && b.longs[0] == a.longs[0];  // a stale id does not point at itself
  }

  Property property(Window w, Atom prop, Atom type) {
    Property p;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, w, prop, 0, kMaxPropertyLongs, False, type, &p.type, &p.format, &n, &after, &data) !=
        Success) {
      take_error(dpy_);
      return {};
    }
    if (data && p.type != kNone) {
      if (p.format == 32) {
        const long* l = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < n; ++i) p.longs.push_back(static_cast<unsigned long>(l[i]) & 0xFFFFFFFFul);
      } else if (p.format == 8) {
        p.bytes.assign(reinterpret_cast<const char*>(data), n);
      }
    }
    if (data) XFree(data);
    return p;
  }

  std::string title(Window w) {
    const Property net = property(w, atoms_[kNetWmName], atoms_[kUtf8String]);
    if (net.format == 8 && !net.bytes.empty()) return net.bytes;
    const Property old = property(w, XA_WM_NAME, AnyPropertyType);
    if (old.format != 8 || old.bytes.empty()) return {};
    if (old.type == XA_STRING) return latin1_to_utf8(old.bytes);
    if (old.type == atoms_[kUtf8String]) return old.bytes;
    // Compound text: let Xlib convert it.
    XTextProperty tp{reinterpret_cast<unsigned char*>(const_cast<char*>(old.bytes.data())), old.type, 8,
                     old.bytes.size()};
    char** list = nullptr;
    int count = 0;
    std::string out;
    if (Xutf8TextPropertyToTextList(dpy_, &tp, &list, &count) >= Success && list) {
      for (int i = 0; i < count; ++i) out += list[i];
      XFreeStringList(list);
    }
    return out;
  }

  bool own(Window w) {
    const Property pid = property(w, atoms_[kWmPid], XA_CARDINAL);
    if (pid.longs.empty() || pid.longs[0] != pid_) return false;
    // A client of another machine may carry the same number.
    const Property host = property(w, atoms_[kClientMachine], AnyPropertyType);
    return host.bytes.empty() || host_.empty() || host.bytes == host_;
  }

  std::vector<Window> children_top_first(Window w) {
    Window r = kNone, parent = kNone;
    Window* kids = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (!XQueryTree(dpy_, w, &r, &parent, &kids, &n)) {
      take_error(dpy_);
      return out;
    }
    out.assign(kids, kids + n);
    if (kids) XFree(kids);
    std::reverse(out.begin(), out.end());  // XQueryTree lists bottom to top
    return out;
  }

  // Depth first, topmost first; (ox, oy) is w's inner top-left on the root.
  void gather_descendants(Window w, int ox, int oy, std::vector<RawWindow::Child>& out, int& visited) {
    for (Window c : children_top_first(w)) {
      if (++visited > kMaxDescendantsVisited) return;
      XWindowAttributes at;
      if (!XGetWindowAttributes(dpy_, c, &at)) {
        take_error(dpy_);  // gone while we looked: normal
        continue;
      }
      const int x = ox + at.x, y = oy + at.y;
      out.push_back({{x, y, at.width + 2 * at.border_width, at.height + 2 * at.border_width},
                     at.map_state == IsViewable && at.c_class == InputOutput});
      gather_descendants(c, x + at.border_width, y + at.border_width, out, visited);
    }
  }

  XImage* shm_grab(Drawable from, Rect a) {
    const size_t need = size_t(a.w) * size_t(a.h) * 4;
    if (!ensure_segment(seg_, need)) return nullptr;
    XImage* img = XShmCreateImage(dpy_, DefaultVisual(dpy_, screen_), unsigned(DefaultDepth(dpy_, screen_)), ZPixmap,
                                  seg_.info.shmaddr, &seg_.info, unsigned(a.w), unsigned(a.h));
    if (!img) return nullptr;
    if (size_t(img->bytes_per_line) * size_t(img->height) > seg_.size ||
        !XShmGetImage(dpy_, from, img, a.x, a.y, AllPlanes)) {
      take_error(dpy_);
      destroy_image(img, true);
      return nullptr;
    }
    return img;
  }

  bool ensure_segment(Segment& seg, size_t need) {
    if (seg.pixmap != kNone) return false;  // taken by a held grab's pixmap
    if (seg.size >= need) return true;
    release_segment(seg);
    const int id = shmget(IPC_PRIVATE, need, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    seg.info.shmid = id;
    seg.info.shmaddr = static_cast<char*>(addr);
    seg.info.readOnly = False;
    take_error(dpy_);
    const bool attached = XShmAttach(dpy_, &seg.info) && (XSync(dpy_, False), take_error(dpy_) == 0);
    // Marked for removal now: it goes away with the last detach, even if we crash.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
      shmdt(addr);
      seg.info = {};
      shm_ok_ = false;  // a remote server cannot share our memory: use XGetImage from now on
      return false;
    }
    seg.size = need;
    return true;
  }

  // A pixmap made of the segment, or none.
  Pixmap segment_pixmap(Segment& seg, Rect a) {
    if (!use_shm_ || !shm_ok_ || !shm_pixmaps_ || !ensure_segment(seg, size_t(a.w) * size_t(a.h) * 4)) return kNone;
    seg.pixmap = XShmCreatePixmap(dpy_, root_, seg.info.shmaddr, &seg.info, unsigned(a.w), unsigned(a.h),
                                  unsigned(DefaultDepth(dpy_, screen_)));
    return seg.pixmap;
  }

  void free_pixmap(Pixmap pm) {
    if (pm == kNone) return;
    XFreePixmap(dpy_, pm);
    XSync(dpy_, False);
    take_error(dpy_);
    for (Segment* seg : {&seg_, &shade_})
      if (seg->pixmap == pm) seg->pixmap = kNone;
  }

  void release_segment(Segment& seg) {
    if (!seg.size || seg.pixmap != kNone) return;  // a held grab's pixmap lives in it
    XShmDetach(dpy_, &seg.info);
    XSync(dpy_, False);
    shmdt(seg.info.shmaddr);
    seg.info = {};
    seg.size = 0;
  }

  static void destroy_image(XImage* img, bool shm) {
    if (shm) img->data = nullptr;  // the pixels belong to the segment
    XDestroyImage(img);
  }

  std::mutex mu_;
  Display* dpy_;
  bool use_shm_;
  int screen_ = 0;
  Window root_ = kNone;
  Atom atoms_[kAtomCount] = {};
  bool shm_ok_ = false, xtest_ok_ = false, randr_ok_ = false;
  int xi_opcode_ = -1;
  std::array<std::array<KeyCode, 2>, kKeyCount> keycodes_{};
  std::array<bool, kKeyCount> pressed_{};
  Segment seg_, shade_;
  bool shm_pixmaps_ = false, render_ok_ = false;
  std::map<Pixmap, Held> held_;
  std::string host_;
  unsigned long pid_ = 0;
};

}  // namespace

std::unique_ptr<Platform> open_x11_platform(const X11Options& opts, std::string* error) {
  Display* d = XOpenDisplay(opts.display.empty() ? nullptr : opts.display.c_str());
  if (!d) {
    if (error) {
      const char* name = opts.display.empty() ? getenv("DISPLAY") : opts.display.c_str();
      *error = std::string("cannot open the X display \"") + (name ? name : "") + "\"";
    }
    return nullptr;
  }
  return std::make_unique<X11Platform>(d, opts.use_shm);
}

bool last_grab_used_shm(Platform& p) {
  auto* x = dynamic_cast<X11Platform*>(&p);
  return x && x->last_shm;
}

}  // namespace tb::platform::x11
