// Scrolling capture of real pages. Each test starts its own Xvfb (and openbox where
// asked), opens generated pages in Chromium windows, runs `tamberlyn --scroll` over the
// page area and compares the joined picture with Chromium's headless rendering of the
// whole page at once.
//
// Tolerance: none. Both renderings come from the same Chromium with the same flags,
// fonts, device scale 1 and no GPU, and every pixel of the page is opaque page content
// (no scroll bars: --hide-scrollbars), so an exact join gives the reference pixel for
// pixel; any differing pixel means a wrong offset, a repeated or missing strip, or a
// frame grabbed mid-scroll.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "e2e_screen.h"
#include "ipc/text_codecs.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

namespace {

using namespace tb::e2e;
using tb::codec::Picture;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// --- pages ---

// NavLeft, StickyRight and Badge hold parts that stay still while the page scrolls;
// WhiteWide is a large, mostly white picture; Animated cannot be followed in its middle.
// Lookalike is a manual whose entries read almost alike: only their numbers differ.
enum class Page { Plain, Header, Footer, Wide, NavLeft, StickyRight, Badge, WhiteWide, Animated, Lookalike };

constexpr const char* kScreen = "1600x1200x24";
constexpr int kWidth = 700;    // viewport width of the vertical pages
constexpr int kSections = 18;  // 18 sections of 300 px: a page 5400 px tall
constexpr int kSectionH = 300;
constexpr int kHeaderH = 64;
constexpr int kFooterH = 48;
constexpr int kWideColumns = 10;  // 10 columns of 300 px: a page 3000 px wide
constexpr int kWideH = 400;
constexpr int kSideW = 180;  // the still side columns
constexpr int kSideH = 560;  // ... are shorter than the window: paper below them
constexpr int kWhiteW = 2000, kWhiteH = 2400;
constexpr int kAnimFirst = 7;  // sections 8 to 14 of the animated page never hold still
constexpr int kAnimSections = 7;
constexpr int kEntries = 12;  // entries of 560 px: a page 6720 px tall
constexpr int kEntryH = 560;
// The badge lies in the top third of the window, where every later frame's hidden
// strip is seen by the frame before it.
constexpr int kBadgeX = 250, kBadgeY = 140, kBadgeW = 200, kBadgeH = 56;

const char* kColours[] = {"#c0392b", "#2471a3", "#1e8449", "#7d3c98", "#ca6f1e", "#148f77", "#273746", "#b7950b"};

const char* page_name(Page p) {
  switch (p) {
    case Page::Plain: return "plain";
    case Page::Header: return "header";
    case Page::Footer: return "footer";
    case Page::Wide: return "wide";
    case Page::NavLeft: return "nav-left";
    case Page::StickyRight: return "sticky-right";
    case Page::Badge: return "badge";
    case Page::WhiteWide: return "white-wide";
    case Page::Animated: return "animated";
    case Page::Lookalike: return "lookalike";
  }
  return "page";
}

std::string section(int i, int w, int block_h, int text_h) {
  std::ostringstream s;
  s << "<div class=s style=\"width:" << w << "px;height:" << block_h + text_h << "px\">"
    << "<div class=b style=\"height:" << block_h << "px;background:" << kColours[i % 8] << "\">" << i + 1 << "</div>"
    << "<div class=t style=\"height:" << text_h << "px\">";
  for (int l = 0; l < text_h / 20; ++l) {
    s << "<div>" << i + 1 << "." << l + 1 << " ";
    for (int k = 0; k < 3 + (i * 7 + l * 3) % 9; ++k) s << "word" << (i * 31 + l * 17 + k) % 97 << " ";
    s << "</div>";
  }
  s << "</div></div>";
  return s.str();
}

// A mostly white picture: small marks far apart, and thin rules of uneven length that
// fit a sideways shift as well as the true one.
std::string white_picture() {
  std::ostringstream s;
  s << "<div style=\"position:relative;width:" << kWhiteW << "px;height:" << kWhiteH << "px\">";
  for (int i = 0, y = 130; y < kWhiteH; ++i, y += 140 + (i * 53) % 90)
    s << "<div style=\"position:absolute;left:" << (i * 241) % 900 << "px;top:" << y
      << "px;width:" << 500 + (i * 379) % 1000 << "px;height:2px;background:#bbb\"></div>";
  for (int gy = 0; gy < kWhiteH / 300; ++gy)
    for (int gx = 0; gx < kWhiteW / 300; ++gx) {
      const int x = gx * 300 + 40 + (gx * 97 + gy * 61) % 200, y = gy * 300 + 30 + (gx * 43 + gy * 89) % 220;
      s << "<div style=\"position:absolute;left:" << x << "px;top:" << y
        << "px;width:14px;height:14px;background:" << kColours[(gx + gy) % 8] << "\"></div>";
    }
  s << "</div>";
  return s.str();
}

// One entry of a reference manual: the same text as every other entry but for its
// number, which shows in its heading and in a few of its lines.
std::string manual_entry(int i) {
  static const char* words[] = {"the",    "digest", "context", "message", "length", "final", "block",
                                "output", "state",  "padding", "bytes",   "hash",   "input", "update"};
  std::ostringstream s;
  const int n = 224 + 32 * i;
  s << "<div style=\"height:" << kEntryH << "px;overflow:hidden;white-space:nowrap\">"
    << "<div style=\"font-size:24px;line-height:40px\">7.1.2." << i + 1 << " HASH" << n << "</div>";
  for (int l = 0; l < (kEntryH - 40) / 20; ++l) {
    s << "<div>";
    if (l % 7 == 0) s << "Function: void hash" << n << "_digest (struct hash" << n << "_ctx *ctx) ";
    // Lines that repeat at a fixed distance would make the entry itself look alike.
    uint32_t r = uint32_t(l) * 2654435761u + 12345u;
    for (int k = 0; k < 3 + int(r % 6); ++k) {
      r = r * 1103515245u + 12345u;
      s << words[(r >> 16) % 14] << " ";
    }
    s << "</div>";
  }
  s << "</div>";
  return s.str();
}

std::string side_text(int lines) {
  std::ostringstream s;
  for (int l = 0; l < lines; ++l) s << "<div>link " << l + 1 << "</div>";
  return s.str();
}

std::string page_html(Page p) {
  std::ostringstream s;
  s << "<!doctype html><html><head><meta charset=utf-8><style>"
       "html,body{margin:0;padding:0;background:#fff}"
       "body{font:16px/20px 'DejaVu Sans Mono',monospace;color:#111}"
       ".s{overflow:hidden;flex:none}.t{overflow:hidden;white-space:nowrap}"
       ".b{color:#fff;font-size:48px;line-height:48px;display:flex;align-items:center;justify-content:center}"
       ".bar{position:fixed;left:0;width:"
    << kWidth
    << "px;color:#fff;font-size:24px;display:flex;align-items:center;padding-left:16px;"
       "box-sizing:border-box}"
       ".side{width:"
    << kSideW << "px;height:" << kSideH
    << "px;background:#1b2631;color:#fff;overflow:hidden}"
       ".a{background:repeating-linear-gradient(45deg,#222 0 14px,#eee 14px 40px,#c0392b 40px 52px);"
       "background-size:424px 424px;animation:mv 0.9s linear infinite}"
       "@keyframes mv{to{background-position:424px 424px}}"
       "</style></head><body";
  if (p == Page::Header) s << " style=\"padding-top:" << kHeaderH << "px\"";
  if (p == Page::Footer) s << " style=\"padding-bottom:" << kFooterH << "px\"";
  if (p == Page::Wide) s << " style=\"display:flex;width:" << kWideColumns * 300 << "px;height:" << kWideH << "px\"";
  if (p == Page::NavLeft) s << " style=\"padding-left:" << kSideW << "px\"";
  if (p == Page::StickyRight) s << " style=\"display:flex;align-items:flex-start\"";
  s << ">";
  if (p == Page::NavLeft) s << "<div class=side style=\"position:fixed;left:0;top:0\">" << side_text(24) << "</div>";
  if (p == Page::Header)
    s << "<div class=bar style=\"top:0;height:" << kHeaderH << "px;background:#1b2631\">Sticky header</div>";
  if (p == Page::Wide)
    for (int i = 0; i < kWideColumns; ++i) s << section(i, 300, 160, 240);
  else if (p == Page::NavLeft)
    for (int i = 0; i < kSections; ++i) s << section(i, kWidth - kSideW, 180, 120);
  else if (p == Page::StickyRight) {
    s << "<div>";
    for (int i = 0; i < kSections; ++i) s << section(i, kWidth - kSideW, 180, 120);
    s << "</div><div class=side style=\"position:sticky;top:0;flex:none\">" << side_text(24) << "</div>";
  } else if (p == Page::WhiteWide)
    s << white_picture();
  else if (p == Page::Animated)
    for (int i = 0; i < kSections; ++i)
      if (i >= kAnimFirst && i < kAnimFirst + kAnimSections)
        s << "<div class=\"s a\" style=\"width:" << kWidth << "px;height:" << kSectionH << "px\"></div>";
      else
        s << section(i, kWidth, 180, 120);
  else if (p == Page::Lookalike)
    for (int i = 0; i < kEntries; ++i) s << manual_entry(i);
  else
    for (int i = 0; i < kSections; ++i) s << section(i, kWidth, 180, 120);
  if (p == Page::Footer)
    s << "<div class=bar style=\"bottom:0;height:" << kFooterH << "px;background:#4a235a\">Sticky footer</div>";
  if (p == Page::Badge)
    s << "<div style=\"position:fixed;left:" << kBadgeX << "px;top:" << kBadgeY << "px;width:" << kBadgeW
      << "px;height:" << kBadgeH << "px;background:#b03a2e;color:#fff;font-size:24px;line-height:" << kBadgeH
      << "px;text-align:center\">Badge 42</div>";
  s << "<script>addEventListener('load',()=>{document.title='tbpage-" << page_name(p) << "'})</script>";
  s << "</body></html>";
  return s.str();
}

struct Size {
  int w, h;
};
Size whole_page(Page p) {
  switch (p) {
    case Page::Plain:
    case Page::NavLeft:
    case Page::StickyRight:
    case Page::Badge:
    case Page::Animated: return {kWidth, kSections * kSectionH};
    case Page::WhiteWide: return {kWhiteW, kWhiteH};
    case Page::Lookalike: return {kWidth, kEntries * kEntryH};
    case Page::Header: return {kWidth, kSections * kSectionH + kHeaderH};
    case Page::Footer: return {kWidth, kSections * kSectionH + kFooterH};
    case Page::Wide: return {kWideColumns * 300, kWideH};
  }
  return {0, 0};
}
// Tall and wide windows: fewer steps per page keep the test short.
Size window_of(Page p) { return p == Page::Wide ? Size{1000, kWideH} : Size{kWidth, 1000}; }

// Opens the page in a Chromium window and waits until it shows it, painted and still.
std::optional<Area> open_page(VirtualScreen& s, Child& browser, const fs::path& dir, Page p, bool smooth) {
  const fs::path html = dir / (std::string(page_name(p)) + ".html");
  const Size win = window_of(p);
  browser.start(app_window_argv(dir / (std::string("window-") + page_name(p)), html, win.w, win.h, smooth), s.env(),
                dir / "browser.out", dir / "browser.err");
  // Chromium starts slowly on a loaded machine.
  return wait_painted(s.dpy(), std::string("tbpage-") + page_name(p), 90s);
}

struct Fixture {
  TempDir tmp{"tb-scroll-e2e-"};
  std::vector<std::unique_ptr<Reference>> refs;

  std::vector<Page> pages;

  explicit Fixture(std::initializer_list<Page> list) : pages(list) {
    for (Page p : pages) std::ofstream(tmp.path / (std::string(page_name(p)) + ".html")) << page_html(p);
  }
  // Started once the first window is up: Chromium starts slowly when several start at once.
  void start_references() {
    if (!refs.empty()) return;
    for (Page p : pages) {
      refs.push_back(std::make_unique<Reference>());
      const Size whole = whole_page(p);
      refs.back()->start(tmp.path, page_name(p), whole.w, whole.h);
    }
  }
  Reference& ref(size_t i) { return *refs[i]; }
};

// One scrolling capture of a page and the reference rendering of the whole page.
struct Shot {
  tb::codec::PictureResult want, got;
  std::string err;  // the run's standard error
};

// Opens the page, lets `before_run` act on its area, captures it by scrolling and
// loads both pictures. Returns nothing after a failed assertion.
std::optional<Shot> shoot(VirtualScreen& s, Fixture& f, size_t ref_index, Page p, const char* dir, bool smooth,
                          const std::function<void(const Area&)>& before_run = {}) {
  Child browser;
  const auto t0 = Clock::now();
  const std::optional<Area> area = open_page(s, browser, f.tmp.path, p, smooth);
  const auto t1 = Clock::now();
  f.start_references();
  EXPECT_TRUE(area) << "the page window did not show";
  if (!area) return std::nullopt;
  const Size win = window_of(p);
  EXPECT_EQ(area->w, win.w);
  EXPECT_EQ(area->h, win.h);
  if (area->w != win.w || area->h != win.h) return std::nullopt;
  if (before_run) before_run(*area);

  const fs::path out = f.tmp.path / (std::string("scroll-") + page_name(p) + ".png");
  const char* exe = std::getenv("TB_EXE");
  EXPECT_NE(exe, nullptr);
  if (!exe) return std::nullopt;
  Child run;
  run.start({exe, "--scroll", std::to_string(area->x), std::to_string(area->y), std::to_string(area->w),
             std::to_string(area->h), out.string(), "auto", dir},
            s.env(), f.tmp.path / (std::string("scroll-") + page_name(p) + ".out"),
            f.tmp.path / (std::string("scroll-") + page_name(p) + ".err"));
  const std::optional<int> rc = run.wait(180s);  // sanitizer builds under load are slow
  browser.stop();
  Shot shot;
  shot.err = read_file(f.tmp.path / (std::string("scroll-") + page_name(p) + ".err"));
  EXPECT_EQ(rc, 0) << shot.err;
  if (rc != 0) return std::nullopt;
  const auto t2 = Clock::now();
  const size_t summary = shot.err.rfind("frames in");
  std::fprintf(stderr, "%s: window shown after %.1f s, capture took %.1f s (%s)\n", page_name(p),
               std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count(),
               summary == std::string::npos
                   ? "?"
                   : shot.err
                         .substr(shot.err.rfind('\n', summary) + 1,
                                 shot.err.find('\n', summary) - shot.err.rfind('\n', summary) - 1)
                         .c_str());

  Reference& ref = f.ref(ref_index);
  EXPECT_EQ(ref.render.wait(90s), 0) << "headless rendering failed";
  shot.want = tb::codec::load_picture_file(ref.png.string());
  shot.got = tb::codec::load_picture_file(out.string());
  EXPECT_TRUE(shot.want.ok()) << shot.want.error;
  EXPECT_TRUE(shot.got.ok()) << shot.got.error;
  if (!shot.want.ok() || !shot.got.ok()) return std::nullopt;
  const Size whole = whole_page(p);
  EXPECT_EQ(shot.want.picture.w, uint32_t(whole.w));
  EXPECT_EQ(shot.want.picture.h, uint32_t(whole.h));
  return shot;
}

struct Box {
  int x, y, w, h;
  bool holds(uint32_t px, uint32_t py) const {
    return int64_t(px) >= x && int64_t(px) < int64_t(x) + w && int64_t(py) >= y && int64_t(py) < int64_t(y) + h;
  }
};

// Pixels that differ between the two pictures in their common rows, outside `skip`.
struct Diff {
  size_t count = 0;
  std::optional<std::pair<uint32_t, uint32_t>> first;
};
Diff differing(const Picture& want, const Picture& got, std::initializer_list<Box> skip = {},
               uint32_t rows = UINT32_MAX) {
  Diff d;
  const uint32_t h = std::min({want.h, got.h, rows}), w = std::min(want.w, got.w);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      bool skipped = false;
      for (const Box& b : skip) skipped = skipped || b.holds(x, y);
      if (!skipped && std::memcmp(want.row(y) + x * 4, got.row(y) + x * 4, 4) != 0) {
        ++d.count;
        if (!d.first) d.first = {x, y};
      }
    }
  return d;
}

std::string where(const Diff& d) {
  return d.first ? std::to_string(d.first->first) + "," + std::to_string(d.first->second) : "-";
}

// Captures the page by scrolling and compares it with the reference: the same size,
// every pixel equal outside `skip`.
void capture_and_compare(VirtualScreen& s, Fixture& f, size_t ref_index, Page p, const char* dir, bool smooth,
                         std::initializer_list<Box> skip = {},
                         const std::function<void(const Area&)>& before_run = {}) {
  SCOPED_TRACE(std::string(page_name(p)) + (smooth ? ", smooth scrolling" : ""));
  const std::optional<Shot> shot = shoot(s, f, ref_index, p, dir, smooth, before_run);
  if (!shot) return;
  const Picture& want = shot->want.picture;
  const Picture& got = shot->got.picture;
  const Size whole = whole_page(p);
  EXPECT_EQ(read_file(f.tmp.path / (std::string("scroll-") + page_name(p) + ".out")),
            std::to_string(whole.w) + " x " + std::to_string(whole.h) + "\n");
  ASSERT_EQ(got.w, want.w) << shot->err;
  ASSERT_EQ(got.h, want.h) << shot->err;
  const Diff d = differing(want, got, skip);
  EXPECT_EQ(d.count, 0u) << "first at " << where(d) << "\n" << shot->err;
}

TEST(ScrollE2E, NoWindowManager) {
  Fixture f({Page::Plain, Page::Wide});
  VirtualScreen s(f.tmp.path, kScreen, false);
  ASSERT_TRUE(s.ok());
  capture_and_compare(s, f, 0, Page::Plain, "down", false);
  capture_and_compare(s, f, 1, Page::Wide, "right", false);
}

// A fixed header and a fixed footer each appear once, at their own end of the picture.
TEST(ScrollE2E, FixedBars) {
  Fixture f({Page::Header, Page::Footer});
  VirtualScreen s(f.tmp.path, kScreen, false);
  ASSERT_TRUE(s.ok());
  capture_and_compare(s, f, 0, Page::Header, "down", false);
  capture_and_compare(s, f, 1, Page::Footer, "down", false);
}

TEST(ScrollE2E, Openbox) {
  Fixture f({Page::Plain, Page::Header});
  VirtualScreen s(f.tmp.path, kScreen, true);
  ASSERT_TRUE(s.ok());
  capture_and_compare(s, f, 0, Page::Plain, "down", false);
  capture_and_compare(s, f, 1, Page::Header, "down", false);
}

TEST(ScrollE2E, SmoothScrolling) {
  Fixture f({Page::Plain, Page::Wide});
  VirtualScreen s(f.tmp.path, kScreen, false);
  ASSERT_TRUE(s.ok());
  capture_and_compare(s, f, 0, Page::Plain, "down", true);
  capture_and_compare(s, f, 1, Page::Wide, "right", true);
}

// Still columns beside a scrolling text: a fixed navigation column on the left, a
// sticky one on the right. Each is shown once, at the top, as the page shows it.
TEST(ScrollE2E, StillColumns) {
  Fixture f({Page::NavLeft, Page::StickyRight});
  VirtualScreen s(f.tmp.path, kScreen, false);
  ASSERT_TRUE(s.ok());
  capture_and_compare(s, f, 0, Page::NavLeft, "down", false);
  capture_and_compare(s, f, 1, Page::StickyRight, "down", false);
}

// A window of another program over part of the area. Made here with the server's own
// drawing: a light panel with a title strip and a few dark bars like lines of text.
struct ForeignWindow {
  Display* d = nullptr;
  Window w = 0;
  Pixmap pm = 0;
  Box box;             // on the screen
  std::string pixels;  // as the screen showed it, BGRX rows

  ForeignWindow(Display* dpy, Box b) : d(dpy), box(b) {
    const int scr = DefaultScreen(d);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    w = XCreateWindow(d, DefaultRootWindow(d), b.x, b.y, unsigned(b.w), unsigned(b.h), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect, &a);
    pm = XCreatePixmap(d, w, unsigned(b.w), unsigned(b.h), unsigned(DefaultDepth(d, scr)));
    GC gc = XCreateGC(d, pm, 0, nullptr);
    XSetForeground(d, gc, 0xe8e8e8);
    XFillRectangle(d, pm, gc, 0, 0, unsigned(b.w), unsigned(b.h));
    XSetForeground(d, gc, 0x2e4053);
    XFillRectangle(d, pm, gc, 0, 0, unsigned(b.w), 22);
    XSetForeground(d, gc, 0x333333);
    for (int i = 0; i < 6; ++i) XFillRectangle(d, pm, gc, 12, 36 + i * 20, unsigned(40 + (i * 53) % (b.w - 60)), 9);
    XFreeGC(d, gc);
    XSetWindowBackgroundPixmap(d, w, pm);
    XMapRaised(d, w);
    XSync(d, False);
  }
  ~ForeignWindow() {
    if (w) XDestroyWindow(d, w);
    if (pm) XFreePixmap(d, pm);
    XSync(d, False);
  }
  // Waits until the screen shows the panel; keeps what it showed.
  bool shown() {
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
      pixels = grab_bytes(d, Area{box.x, box.y, box.w, box.h});
      // The title strip's first pixel is the panel's own colour once it is painted.
      if (pixels.size() >= 4 && uint8_t(pixels[0]) == 0x53 && uint8_t(pixels[1]) == 0x40 && uint8_t(pixels[2]) == 0x2e)
        return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

// Still regions inside the area: a badge fixed over the text, and another program's
// window lying over the page, which appears once, where it was at the start.
TEST(ScrollE2E, StillRegions) {
  Fixture f({Page::Badge, Page::Plain});
  VirtualScreen s(f.tmp.path, kScreen, false);
  ASSERT_TRUE(s.ok());
  capture_and_compare(s, f, 0, Page::Badge, "down", false);

  // In the upper third of the area, so every later frame's hidden part is seen by the one before.
  const Box panel{400, 90, 160, 110};
  std::unique_ptr<ForeignWindow> fw;
  capture_and_compare(s, f, 1, Page::Plain, "down", false, {panel}, [&](const Area& a) {
    fw = std::make_unique<ForeignWindow>(s.dpy(), Box{a.x + panel.x, a.y + panel.y, panel.w, panel.h});
    ASSERT_TRUE(fw->shown());
  });
  ASSERT_TRUE(fw);
  const tb::codec::PictureResult got = tb::codec::load_picture_file((f.tmp.path / "scroll-plain.png").string());
  ASSERT_TRUE(got.ok());
  size_t off = 0;
  for (int y = 0; y < panel.h; ++y)
    for (int x = 0; x < panel.w; ++x) {
      const uint8_t* g = got.picture.row(uint32_t(panel.y + y)) + (panel.x + x) * 4;
      const size_t i = (size_t(y) * size_t(panel.w) + size_t(x)) * 4;
      off += g[0] != uint8_t(fw->pixels[i + 2]) || g[1] != uint8_t(fw->pixels[i + 1]) || g[2] != uint8_t(fw->pixels[i]);
    }
  EXPECT_EQ(off, 0u) << "the window is not in the picture where it was at the start";
}

// Both directions over a large, mostly white picture: steps down never drift sideways.
TEST(ScrollE2E, WhitePictureDownRight) {
  Fixture f({Page::WhiteWide});
  VirtualScreen s(f.tmp.path, kScreen, false);
  ASSERT_TRUE(s.ok());
  capture_and_compare(s, f, 0, Page::WhiteWide, "down right", false);
}

// A page whose middle never holds still: the picture keeps the frames placed with
// confidence, which are exactly the page above that stretch, and the run says where it stopped.
TEST(ScrollE2E, AnimatedPageStops) {
  Fixture f({Page::Animated});
  VirtualScreen s(f.tmp.path, kScreen, false);
  ASSERT_TRUE(s.ok());
  const std::optional<Shot> shot = shoot(s, f, 0, Page::Animated, "down", false);
  ASSERT_TRUE(shot);
  const Picture& want = shot->want.picture;
  const Picture& got = shot->got.picture;
  EXPECT_NE(shot->err.find("stopped: Stopped where the page couldn't be followed"), std::string::npos) << shot->err;
  ASSERT_EQ(got.w, want.w);
  const uint32_t still = uint32_t(kAnimFirst * kSectionH);
  EXPECT_GE(got.h, still) << shot->err;
  // No frame from beyond the moving stretch: the last one placed starts above it.
  EXPECT_LT(got.h, still + uint32_t(window_of(Page::Animated).h)) << shot->err;
  const Diff d = differing(want, got, {}, still);
  EXPECT_EQ(d.count, 0u) << "first at " << where(d) << "\n" << shot->err;
}

// The screen's bytes of an area as RGBA rows.
std::vector<uint8_t> rgba_of(const std::string& bgrx) {
  std::vector<uint8_t> out(bgrx.size());
  for (size_t i = 0; i + 3 < bgrx.size(); i += 4) {
    out[i] = uint8_t(bgrx[i + 2]);
    out[i + 1] = uint8_t(bgrx[i + 1]);
    out[i + 2] = uint8_t(bgrx[i]);
    out[i + 3] = 255;
  }
  return out;
}

// The page row at which the picture shows the w x h block, its first w columns.
std::optional<uint32_t> page_row_of(const Picture& page, const std::vector<uint8_t>& block, uint32_t w, uint32_t h) {
  const size_t stride = size_t(w) * 4;
  if (block.size() != stride * h || page.w < w) return std::nullopt;
  for (uint32_t y = 0; y + h <= page.h; ++y) {
    bool same = true;
    for (uint32_t r = 0; r < h && same; ++r)
      same = std::memcmp(page.row(y + r), block.data() + r * stride, stride) == 0;
    if (same) return y;
  }
  return std::nullopt;
}

// One wheel notch by XTest: button 5 turns the page down, 4 up.
void notch(Display* d, unsigned button) {
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  XFlush(d);
}

// The page of look-alike entries in a Chromium window, its whole-page rendering, and a box
// of 400 rows over it at page row 300, with how far one wheel notch turns the page there.
struct LookalikeBox {
  static constexpr int kTop = 300, kBoxH = 400;  // the box's rows in the window
  Child browser;
  tb::codec::PictureResult ref;
  Area box;
  uint32_t per_notch = 0;
};

// Returns false after a failed assertion.
bool open_lookalike(VirtualScreen& s, Fixture& f, LookalikeBox& l) {
  const std::optional<Area> area = open_page(s, l.browser, f.tmp.path, Page::Lookalike, false);
  EXPECT_TRUE(area) << "the page window did not show";
  if (!area) return false;
  f.start_references();
  l.ref = f.ref(0).picture();
  EXPECT_TRUE(l.ref.ok()) << l.ref.error;
  if (!l.ref.ok()) return false;
  const Picture& page = l.ref.picture;
  l.box = Area{area->x, area->y + LookalikeBox::kTop, area->w, LookalikeBox::kBoxH};
  const Area& box = l.box;
  Display* d = s.dpy();
  XTestFakeMotionEvent(d, -1, box.x + box.w / 2, box.y + box.h / 2, CurrentTime);
  XSync(d, False);
  // How far one notch turns the page.
  auto shown_at = [&]() -> std::optional<uint32_t> {
    std::this_thread::sleep_for(500ms);
    return page_row_of(page, rgba_of(grab_bytes(d, box)), uint32_t(box.w), uint32_t(box.h));
  };
  EXPECT_EQ(shown_at(), uint32_t(LookalikeBox::kTop));
  notch(d, 5);
  const std::optional<uint32_t> one = shown_at();
  EXPECT_TRUE(one && *one > uint32_t(LookalikeBox::kTop));
  if (!one || *one <= uint32_t(LookalikeBox::kTop)) return false;
  l.per_notch = *one - LookalikeBox::kTop;
  notch(d, 4);
  EXPECT_EQ(shown_at(), uint32_t(LookalikeBox::kTop));
  return !::testing::Test::HasFailure();
}

// 16 notches down, a short rest at the turn and 16 back up, `ms` apart.
void wheel_down_and_back(Display* d, int ms) {
  for (int i = 0; i < 16; ++i) {
    notch(d, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  std::this_thread::sleep_for(250ms);  // long enough for a grab to see the furthest point
  for (int i = 0; i < 16; ++i) {
    notch(d, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

// Going back over what was captured adds nothing: the picture is the page from where the
// run began to the furthest point the page went, or shorter and the run says where it
// stopped; never a row out of place or twice. `log` is what the run said.
void expect_page_down_to_the_turn(const LookalikeBox& l, const Picture& p, bool said_where_it_stopped,
                                  const std::string& log) {
  const Picture& page = l.ref.picture;
  const uint32_t bw = uint32_t(l.box.w);
  const uint32_t reach = 16 * l.per_notch + uint32_t(l.box.h);  // the furthest rows the box showed
  std::fprintf(stderr, "%u x %u of %u rows\n", p.w, p.h, reach);
  ASSERT_EQ(p.w, bw) << log;
  EXPECT_LE(p.h, reach) << log;
  const uint32_t top = uint32_t(LookalikeBox::kTop);
  const Picture want = page.crop(0, top, bw, std::min(p.h, page.h - top));
  const Diff diff = differing(want, p);
  EXPECT_EQ(diff.count, 0u) << "rows out of place, first at " << where(diff) << "\n" << log;
  EXPECT_TRUE(p.h == reach || said_where_it_stopped)
      << p.h << " rows of " << reach << " and no word of where it stopped\n"
      << log;
}

// A hand on the wheel over a manual whose entries read almost alike: 16 notches down, a
// short rest and 16 back up, quickly, through `--scroll ... manual`.
TEST(ScrollE2E, ManualScrollBackOverLookAlikeEntries) {
  Fixture f({Page::Lookalike});
  VirtualScreen s(f.tmp.path, kScreen, false);
  ASSERT_TRUE(s.ok());
  LookalikeBox l;
  ASSERT_TRUE(open_lookalike(s, f, l));
  const Area& box = l.box;
  const char* exe = std::getenv("TB_EXE");
  ASSERT_NE(exe, nullptr);
  for (const int ms : {50, 40, 30}) {
    SCOPED_TRACE(std::to_string(ms) + " ms a notch");
    const std::string name = "manual-" + std::to_string(ms);
    const fs::path out = f.tmp.path / (name + ".png");
    Child run;
    run.start({exe, "--scroll", std::to_string(box.x), std::to_string(box.y), std::to_string(box.w),
               std::to_string(box.h), out.string(), "manual", "down", "7"},
              s.env(), f.tmp.path / (name + ".out"), f.tmp.path / (name + ".err"));
    std::this_thread::sleep_for(2s);  // the program is up and has its first frame
    wheel_down_and_back(s.dpy(), ms);
    const std::optional<int> rc = run.wait(60s);
    const std::string err = read_file(f.tmp.path / (name + ".err"));
    ASSERT_EQ(rc, 0) << err;
    const tb::codec::PictureResult got = tb::codec::load_picture_file(out.string());
    ASSERT_TRUE(got.ok()) << got.error;
    expect_page_down_to_the_turn(
        l, got.picture, err.find("stopped: Stopped where the page couldn't be followed") != std::string::npos, err);
  }
}

// --- the windowed program ---

// The windowed program with a home of its own and the test's page scripts; its hook reports
// land in its standard output, one "test-hook: {...}" line each.
struct WindowedApp {
  Child proc;
  fs::path out, err;

  bool start(const VirtualScreen& s, const fs::path& dir) {
    const char* exe = std::getenv("TB_EXE");
    const char* hooks = std::getenv("TB_HOOKS");
    EXPECT_TRUE(exe && hooks) << "TB_EXE and TB_HOOKS name the program and the page scripts";
    if (!exe || !hooks) return false;
    const fs::path home = dir / "home", run = dir / "run", config = home / ".config";
    fs::create_directories(config / "com.brackenfjord.tamberlyn");
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    // The small icon is not under test: it would lie in the grabs and take clicks.
    std::ofstream(config / "com.brackenfjord.tamberlyn" / "mini.json") << R"({"shown":false,"startSmall":false})";
    std::vector<std::string> env = s.env();
    for (const std::string& e :
         {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(), "XDG_CONFIG_HOME=" + config.string(),
          "XDG_CACHE_HOME=" + (home / ".cache").string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
          std::string("NO_AT_BRIDGE=1"), "TAMBERLYN_TEST_HOOK=" + (fs::path(hooks) / "windowed_main_hook.js").string(),
          "TAMBERLYN_TEST_VIEW_HOOK=" + (fs::path(hooks) / "windowed_view_hook.js").string()})
      env.push_back(e);
    out = dir / "app.out";
    err = dir / "app.err";
    return proc.start({exe}, env, out, err);
  }
  // The first report of that stage (its whole line), waiting up to `timeout`.
  std::optional<std::string> report(const std::string& stage, std::chrono::seconds timeout) const {
    const std::string tag = "\"stage\":\"" + stage + "\"";
    const auto end = Clock::now() + timeout;
    do {
      std::istringstream text(read_file(out));
      std::string line;
      // Only whole lines: the last one may be still on its way.
      while (std::getline(text, line) && !text.eof())
        if (line.starts_with("test-hook: ") && line.find(tag) != std::string::npos) return line;
      std::this_thread::sleep_for(100ms);
    } while (Clock::now() < end);
    return std::nullopt;
  }
};

// A report's string field (no escapes in the ones read here) or number field, as text.
std::string field(const std::string& report, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  size_t at = report.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  if (report[at] == '"') return report.substr(at + 1, report.find('"', at + 1) - at - 1);
  return report.substr(at, report.find_first_of(",}", at) - at);
}

void press_keys(Display* d, std::initializer_list<KeySym> keys) {
  for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
  for (auto k = std::rbegin(keys); k != std::rend(keys); ++k)
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, *k), False, CurrentTime);
  XSync(d, False);
}

void click_at(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(100ms);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
}

// The left button pressed at the box's corner and released at the far one, in steps.
void drag_box(Display* d, const Area& b) {
  XTestFakeMotionEvent(d, -1, b.x, b.y, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(50ms);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  for (int i = 1; i <= 10; ++i) {
    XTestFakeMotionEvent(d, -1, b.x + b.w * i / 10, b.y + b.h * i / 10, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(30ms);
  }
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
}

// The shown top-level window whose title begins with `title`, or 0.
Window top_window(Display* d, const std::string& title) {
  Window root = 0, parent = 0, *kids = nullptr, found = 0;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes a;
    if (XFetchName(d, kids[i], &name) && name && std::string(name).starts_with(title) &&
        XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable)
      found = kids[i];
    if (name) XFree(name);
  }
  if (kids) XFree(kids);
  return found;
}

std::optional<Area> wait_window(Display* d, const std::string& title, std::chrono::seconds timeout) {
  const auto end = Clock::now() + timeout;
  do {
    if (std::optional<Area> a = find_window(d, title)) return a;
    std::this_thread::sleep_for(100ms);
  } while (Clock::now() < end);
  return std::nullopt;
}

// The same hand on the wheel in the windowed program, as a user drives it: the scrolling
// shortcut (manual scrolling is the default), a box dragged on the frozen screen, the wheel
// 50 ms a notch, and a click on the bar's Done. The picture the run hands over is the page
// down to the turn, or shorter with a note saying where the run stopped.
TEST(ScrollE2E, WindowedManualScrollBackOverLookAlikeEntries) {
  Fixture f({Page::Lookalike});
  VirtualScreen s(f.tmp.path, kScreen, false);
  ASSERT_TRUE(s.ok());
  LookalikeBox l;
  ASSERT_TRUE(open_lookalike(s, f, l));
  Display* d = s.dpy();
  WindowedApp app;
  ASSERT_TRUE(app.start(s, f.tmp.path));
  ASSERT_TRUE(app.report("home", 120s)) << read_file(app.err);
  // Without a window manager the main window may open over the page: out of its way.
  if (const Window main = top_window(d, "Tamberlyn \u00b7 ")) {
    XMoveWindow(d, main, l.box.x + l.box.w + 40, 0);
    XSync(d, False);
  }

  // The page registers the shortcut once it has loaded: press until the overlay shows.
  std::optional<Area> overlay;
  for (int i = 0; i < 20 && !overlay; ++i) {
    press_keys(d, {XK_Control_L, XK_Shift_L, XK_2});
    overlay = wait_window(d, "Tamberlyn selection", 5s);
  }
  ASSERT_TRUE(overlay) << "the scrolling shortcut opens the overlay\n" << read_file(app.err);
  // A drag before the overlay takes the pointer can be lost: drag until the bar shows.
  std::optional<Area> bar;
  for (int i = 0; i < 4 && !bar; ++i) {
    std::this_thread::sleep_for(1s);
    drag_box(d, l.box);
    bar = wait_window(d, "Tamberlyn scrolling capture", 10s);
  }
  ASSERT_TRUE(bar) << "the bar shows once the box is dragged\n" << read_file(app.err);
  ASSERT_TRUE(app.report("first-frame", 60s)) << read_file(app.err);
  XTestFakeMotionEvent(d, -1, l.box.x + l.box.w / 2, l.box.y + l.box.h / 2, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(300ms);
  wheel_down_and_back(d, 50);
  std::this_thread::sleep_for(500ms);  // the last notch reaches the page and a grab

  const std::optional<std::string> done = app.report("done-button", 30s);
  ASSERT_TRUE(done && field(*done, "missing").empty()) << "the bar shows its Done button";
  std::optional<std::string> result;
  for (int i = 0; i < 3 && !result; ++i) {
    // The bar may have moved since it showed.
    if (const std::optional<Area> now = find_window(d, "Tamberlyn scrolling capture"))
      click_at(d, now->x + std::stoi(field(*done, "x")), now->y + std::stoi(field(*done, "y")));
    result = app.report("result", 20s);
  }
  ASSERT_TRUE(result) << "a click on Done ends the run\n" << read_file(app.err);
  const std::string log = field(*result, "end") + "\nnotes: " + field(*result, "notes") +
                          "\nbar: " + field(*result, "bar") + "\n" + read_file(app.err);
  ASSERT_EQ(field(*result, "end").rfind("capture-ready", 0), 0u) << log;
  const tb::ipc::Base64Result png = tb::ipc::base64_decode(field(*result, "png"));
  ASSERT_TRUE(png.error.empty()) << png.error;
  const tb::codec::PictureResult got = tb::codec::decode_picture(png.bytes);
  ASSERT_TRUE(got.ok()) << got.error;
  expect_page_down_to_the_turn(
      l, got.picture, field(*result, "notes").find("Stopped where the page couldn't be followed") != std::string::npos,
      log);
  if (::testing::Test::HasFailure()) (void)tb::codec::save_picture((f.tmp.path / "windowed.png").string(), got.picture);
}

}  // namespace
