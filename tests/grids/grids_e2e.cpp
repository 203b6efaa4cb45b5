// Grids capture of a real page. A private Xvfb shows one Chromium window with three areas
// that scroll by themselves: a vertical one, a horizontal one and a long list under a
// header that stays in place. `tamberlyn --grids` runs over the page with one box per
// area; each output is compared with Chromium's headless rendering of the same content
// at its whole size (the page, each area), and the two compositions with the same
// compositions of those renderings.
//
// Tolerance: none. Window and references come from the same Chromium with the same flags,
// fonts, device scale 1, no GPU and no scroll bars, and every pixel is opaque content, so
// an exact join gives the reference pixel for pixel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "e2e_screen.h"
#include "grids/compose.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef None
#undef Bool
#undef Status

namespace {

using namespace tb::e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// --- the page: three areas that scroll by themselves, the page itself does not ---

constexpr int kWinW = 1000, kWinH = 700;
constexpr Area kVertical{20, 80, 300, 560};     // content 300 x vertical_content_h()
constexpr Area kHorizontal{360, 80, 600, 180};  // content 2100 x 180
constexpr Area kList{360, 300, 600, 380};       // a 50 px header over 40 rows of 30 px
constexpr int kSections = 9, kHorizontalContentW = 2100, kHeaderH = 50, kRows = 40, kRowH = 30;

const char* kColours[] = {"#c0392b", "#2471a3", "#1e8449", "#7d3c98", "#ca6f1e", "#148f77", "#273746", "#b7950b"};

std::string words(int seed, int n) {
  std::ostringstream s;
  for (int k = 0; k < n; ++k) s << "word" << (seed * 31 + k * 17) % 97 << " ";
  return s.str();
}

const char* kStyle =
    "<style>html,body{margin:0;padding:0;background:#fff}"
    "body{font:16px/20px 'DejaVu Sans Mono',monospace;color:#111}"
    ".scroller{position:absolute;overscroll-behavior:contain;scrollbar-width:none}"
    ".blk{color:#fff;font-size:40px;line-height:40px;display:flex;align-items:center;justify-content:center}"
    ".txt{white-space:nowrap;overflow:hidden}"
    ".head{position:sticky;top:0;height:50px;background:#1b2631;color:#fff;font-size:24px;line-height:50px;"
    "padding-left:16px;box-sizing:border-box}"
    ".row{height:30px;line-height:30px;padding-left:16px;white-space:nowrap;overflow:hidden;box-sizing:border-box}"
    "</style>";

// The areas' contents, the same in the page and in the references. Sections of
// different heights: a page of equal sections could be matched one section off.
int block_h(int i) { return 70 + (i * 37) % 70; }
int text_lines(int i) { return 4 + i % 4; }
int vertical_content_h() {
  int h = 0;
  for (int i = 0; i < kSections; ++i) h += block_h(i) + 20 * text_lines(i);
  return h;
}
std::string vertical_content() {
  std::ostringstream s;
  for (int i = 0; i < kSections; ++i) {
    s << "<div class=blk style=\"height:" << block_h(i) << "px;background:" << kColours[i % 8] << "\">V" << i + 1
      << "</div><div class=txt style=\"height:" << 20 * text_lines(i) << "px\">";
    for (int l = 0; l < text_lines(i); ++l)
      s << "<div>" << i + 1 << "." << l + 1 << " " << words(i * 7 + l, 2 + (i + l) % 3) << "</div>";
    s << "</div>";
  }
  return s.str();
}
std::string horizontal_content() {
  std::ostringstream s;
  s << "<div style=\"display:flex;width:" << kHorizontalContentW << "px;height:180px\">";
  for (int i = 0; i < kHorizontalContentW / 150; ++i) {
    s << "<div style=\"flex:none;width:150px;height:180px\"><div class=blk style=\"height:80px;background:"
      << kColours[(i + 3) % 8] << "\">H" << i + 1 << "</div><div class=txt style=\"height:100px\">";
    for (int l = 0; l < 5; ++l) s << "<div>" << words(i * 5 + l, 1) << i << "</div>";
    s << "</div></div>";
  }
  s << "</div>";
  return s.str();
}
std::string list_content() {
  std::ostringstream s;
  s << "<div class=head>Inbox, fixed header</div>";
  for (int i = 0; i < kRows; ++i)
    s << "<div class=row style=\"background:" << (i % 2 ? "#eef2f7" : "#ffffff") << "\">Item " << i + 1 << " \u00b7 "
      << words(i, 3 + i % 5) << "</div>";
  return s.str();
}

std::string scroller(const Area& a, const char* overflow, const std::string& content) {
  std::ostringstream s;
  s << "<div class=scroller style=\"left:" << a.x << "px;top:" << a.y << "px;width:" << a.w << "px;height:" << a.h
    << "px;" << overflow << "\">" << content << "</div>";
  return s.str();
}

std::string page_html() {
  std::ostringstream s;
  s << "<!doctype html><html><head><meta charset=utf-8>" << kStyle << "<style>html,body{overflow:hidden;width:" << kWinW
    << "px;height:" << kWinH << "px}</style></head><body>"
    << "<div style=\"position:absolute;left:20px;top:16px;font-size:28px;line-height:40px\">Grids test page</div>"
    << "<div style=\"position:absolute;left:20px;top:650px;width:300px;height:40px;overflow:hidden\">" << words(3, 20)
    << "</div>" << scroller(kVertical, "overflow-x:hidden;overflow-y:auto", vertical_content())
    << scroller(kHorizontal, "overflow-x:auto;overflow-y:hidden", horizontal_content())
    << scroller(kList, "overflow-x:hidden;overflow-y:auto", list_content())
    << "<script>addEventListener('load',()=>{document.title='tbpage-grids'})</script></body></html>";
  return s.str();
}

// One area's whole content as a page of its own, as wide as the area.
std::string content_html(int width, const std::string& content) {
  return std::string("<!doctype html><html><head><meta charset=utf-8>") + kStyle +
         "</head><body><div style=\"width:" + std::to_string(width) + "px\">" + content + "</div></body></html>";
}

// The user's hand on the mouse.
void move_pointer(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XFlush(d);
}

// Differing pixels and the first one, for the message.
std::string compare(const tb::codec::Picture& want, const tb::codec::Picture& got) {
  if (want.w != got.w || want.h != got.h)
    return "size " + std::to_string(got.w) + " x " + std::to_string(got.h) + ", want " + std::to_string(want.w) +
           " x " + std::to_string(want.h);
  size_t differing = 0;
  std::string first;
  for (uint32_t y = 0; y < want.h; ++y)
    for (uint32_t x = 0; x < want.w; ++x)
      if (std::memcmp(want.row(y) + x * 4, got.row(y) + x * 4, 4) != 0) {
        if (differing++ == 0) first = " first at " + std::to_string(x) + "," + std::to_string(y);
      }
  return differing ? std::to_string(differing) + " pixels differ," + first : "";
}

std::string box_arg(const Area& page, const Area& a) {
  return std::to_string(page.x + a.x) + "," + std::to_string(page.y + a.y) + "," + std::to_string(a.w) + "," +
         std::to_string(a.h);
}

TEST(GridsE2E, ThreeAreasOfOnePage) {
  TempDir tmp("tb-grids-e2e-");
  VirtualScreen s(tmp.path, "1280x800x24");
  ASSERT_TRUE(s.ok());
  std::ofstream(tmp.path / "page.html") << page_html();

  Child browser;
  browser.start(app_window_argv(tmp.path / "window", tmp.path / "page.html", kWinW, kWinH, false), s.env(),
                tmp.path / "browser.out", tmp.path / "browser.err");
  // Chromium starts slowly on a loaded machine.
  const std::optional<Area> page = wait_painted(s.dpy(), "tbpage-grids", 90s);
  ASSERT_TRUE(page) << "the page window did not show";
  ASSERT_EQ(page->w, kWinW);
  ASSERT_EQ(page->h, kWinH);

  // The references render while the capture runs.
  Reference ref_page, ref_v, ref_h, ref_l;
  const auto render = [&](Reference& ref, const std::string& name, const std::string& html, int w, int h) {
    std::ofstream(tmp.path / (name + ".html")) << html;
    ref.start(tmp.path, name, w, h);
  };
  render(ref_page, "whole-page", page_html(), kWinW, kWinH);
  render(ref_v, "vertical", content_html(kVertical.w, vertical_content()), kVertical.w, vertical_content_h());
  render(ref_h, "horizontal", content_html(kHorizontalContentW, horizontal_content()), kHorizontalContentW,
         kHorizontal.h);
  render(ref_l, "list", content_html(kList.w, list_content()), kList.w, kHeaderH + kRows * kRowH);

  const char* exe = std::getenv("TB_EXE");
  ASSERT_NE(exe, nullptr);
  const std::string base = (tmp.path / "out").string();
  // Drawn in another order than they are captured: list, vertical, horizontal.
  const std::string boxes = box_arg(*page, kList) + ";" + box_arg(*page, kVertical) + ";" + box_arg(*page, kHorizontal);
  Child run;
  const auto t0 = Clock::now();
  run.start({exe, "--grids", std::to_string(page->x), std::to_string(page->y), std::to_string(page->w),
             std::to_string(page->h), base, boxes},
            s.env(), tmp.path / "grids.out", tmp.path / "grids.err");
  const std::optional<int> rc = run.wait(240s);  // sanitizer builds under load are slow
  const std::string err = read_file(tmp.path / "grids.err");
  ASSERT_EQ(rc, 0) << err;
  std::fprintf(stderr, "grids run took %.1f s\n", std::chrono::duration<double>(Clock::now() - t0).count());

  // Reading order: the vertical area (left), then the horizontal one, then the list under it.
  std::vector<tb::grids::GridShot> shots;
  Reference* refs[] = {&ref_v, &ref_h, &ref_l};
  const Area areas[] = {kVertical, kHorizontal, kList};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("grid " + std::to_string(i + 1));
    const tb::codec::PictureResult want = refs[i]->picture();
    ASSERT_TRUE(want.ok()) << want.error;
    const tb::codec::PictureResult got = tb::codec::load_picture_file(base + "_grid" + std::to_string(i + 1) + ".png");
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(compare(want.picture, got.picture), "") << err;
    shots.push_back({{areas[i].x, areas[i].y, areas[i].w, areas[i].h}, want.picture});
  }
  EXPECT_FALSE(fs::exists(base + "_grid4.png"));
  const tb::codec::PictureResult want_page = ref_page.picture();
  ASSERT_TRUE(want_page.ok()) << want_page.error;
  const tb::codec::PictureResult got_page = tb::codec::load_picture_file(base + "_page.png");
  ASSERT_TRUE(got_page.ok()) << got_page.error;
  EXPECT_EQ(compare(want_page.picture, got_page.picture), "");

  const tb::grids::Canvas below = tb::grids::compose_below(want_page.picture, shots);
  const tb::grids::Canvas in_place = tb::grids::compose_in_place(want_page.picture, shots);
  ASSERT_TRUE(below.ok() && in_place.ok());
  EXPECT_EQ(read_file(tmp.path / "grids.out"),
            "page + grids below " + std::to_string(below.picture.w) + " x " + std::to_string(below.picture.h) + "\n");
  for (auto [name, want] : {std::pair{"_below.png", &below.picture}, std::pair{"_inplace.png", &in_place.picture}}) {
    const tb::codec::PictureResult got = tb::codec::load_picture_file(base + name);
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(compare(*want, got.picture), "") << name;
  }

  // A hand on the mouse while the first box scrolls: the run stops and writes nothing.
  const std::string base2 = (tmp.path / "moved").string();
  Child moved;
  moved.start({exe, "--grids", std::to_string(page->x), std::to_string(page->y), std::to_string(page->w),
               std::to_string(page->h), base2, boxes},
              s.env(), tmp.path / "moved.out", tmp.path / "moved.err");
  const auto end = Clock::now() + 60s;
  while (Clock::now() < end && read_file(tmp.path / "moved.err").find("  step ") == std::string::npos)
    std::this_thread::sleep_for(20ms);
  move_pointer(s.dpy(), page->x + 900, page->y + 40);
  const std::optional<int> rc2 = moved.wait(120s);
  const std::string err2 = read_file(tmp.path / "moved.err");
  EXPECT_EQ(rc2, 1) << err2;
  EXPECT_NE(err2.find("\n\tstopped: Stopped because the mouse moved\n"), std::string::npos) << err2;
  EXPECT_EQ(read_file(tmp.path / "moved.out"), "");
  for (const auto& e : fs::directory_iterator(tmp.path))
    EXPECT_NE(e.path().filename().string().rfind("moved_", 0), 0u) << e.path();
}

}  // namespace
