/*
 * Holds the shared rules as functions that keep no state between calls and work only on the values
 * passed in. The longest path is window_entry, which filters a raw window, cuts its title, then
 * collects, prunes and sorts its child rectangles in that order. monitor_list uses intersect to
 * give each display its share of the work area. Several coordinate sums are done in 64 bits so
 * that values near the 32-bit limits do not wrap.
 */
#include "platform/rules.h"

#include <algorithm>

namespace tb::platform {

std::optional<Rect> intersect(Rect a, Rect b) {
  const int64_t x0 = std::max<int64_t>(a.x, b.x), y0 = std::max<int64_t>(a.y, b.y);
  const int64_t x1 = std::min(a.right(), b.right()), y1 = std::min(a.bottom(), b.bottom());
  // Right and bottom edges are exclusive, so rectangles that merely touch do not intersect: spans
  // 0 to 10 and 10 to 15 give x0 = x1 = 10.
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return Rect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

void collect_part(std::vector<Rect>& parts, Rect c, bool visible) {
  if (!visible || c.w < kMinPartW || c.h < kMinPartH) return;
  if (std::find(parts.begin(), parts.end(), c) != parts.end()) return;
  // Once the limit is reached the earliest parts win, which are the topmost ones when children
  // come topmost first.
  if (parts.size() >= kMaxParts) return;
  parts.push_back(c);
}

void retain_inner_children(std::vector<Rect>& parts, Rect r) {
  std::erase_if(parts, [&](const Rect& p) {
    // A child that covers exactly the window adds no choice beyond the window itself.
    if (p == r) return true;
    const bool inside = int64_t(p.x) >= int64_t(r.x) - kPartSlack && int64_t(p.y) >= int64_t(r.y) - kPartSlack &&
                        p.right() <= r.right() + kPartSlack && p.bottom() <= r.bottom() + kPartSlack;
    return !inside;
  });
}

void sort_parts(std::vector<Rect>& parts) {
  // The stable sort keeps parts of equal area in the order they were collected.
  std::stable_sort(parts.begin(), parts.end(), [](const Rect& a, const Rect& b) { return a.area() > b.area(); });
}

namespace {

// Decodes one UTF-8 sequence at s[i]; invalid input yields U+FFFD and consumes one byte.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b = [&](size_t k) { return uint8_t(s[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t n = 0;
  char32_t cp = 0, min = 0;
  // The lead byte gives the number of continuation bytes, the first payload bits and the smallest
  // value that needs this length.
  if ((c & 0xE0) == 0xC0)
    n = 1, cp = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0)
    n = 2, cp = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0)
    n = 3, cp = c & 0x07, min = 0x10000;
  else {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k <= n; ++k) {
    if (i + k >= s.size() || (b(i + k) & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so a good character after a broken one survives: E2 41
      // gives U+FFFD, then "A".
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms, values past Unicode's end and surrogates. C0 80 decodes to 0, below
  // its minimum of 0x80, and so yields U+FFFD; the stray 80 then yields another.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += n + 1;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string window_title(std::string_view utf8) {
  std::string out;
  size_t units = 0, i = 0;
  while (i < utf8.size() && units < kMaxTitleUnits) {
    char32_t cp = next_code_point(utf8, i);
    // The limit counts UTF-16 units although the text stays UTF-8, so a code point above U+FFFF
    // costs two.
    const size_t need = cp >= 0x10000 ? 2 : 1;
    if (units + need > kMaxTitleUnits) cp = 0xFFFD;  // only the high surrogate fits: unpaired
    append_utf8(out, cp);
    // With one unit left, a two-unit character was replaced by U+FFFD above and counts as one,
    // which lands exactly on the limit.
    units += need > kMaxTitleUnits - units ? 1 : need;
  }
  return out;
}

std::optional<WindowEntry> window_entry(const RawWindow& w) {
  if (!w.visible || w.minimised || w.own_process || w.hidden_elsewhere) return std::nullopt;
  if (w.r.w < kMinWindowW || w.r.h < kMinWindowH) return std::nullopt;
  WindowEntry e;
  e.title = window_title(w.title);
  if (w.tool && e.title.empty()) return std::nullopt;
  for (const RawWindow::Child& c : w.descendants) collect_part(e.parts, c.r, c.visible);
  retain_inner_children(e.parts, w.r);
  sort_parts(e.parts);
  e.r = w.r;
  return e;
}

std::vector<MonitorInfo> monitor_list(const std::vector<RawMonitor>& raw, Rect work_area, Rect virtual_screen) {
  std::vector<MonitorInfo> out;
  for (const RawMonitor& m : raw) {
    if (m.rect.empty()) continue;
    MonitorInfo info;
    info.rect = m.rect;
    // The work area spans the whole desktop, so each display takes its overlap, or its full
    // rectangle when there is none. With a work area of 3840 x 1050 at the origin, a 1920 x 1080
    // display at (1920, 0) gets 1920 x 1050 there.
    info.work = intersect(m.rect, work_area).value_or(m.rect);
    info.primary = m.primary;
    out.push_back(info);
  }
  if (out.empty() && !virtual_screen.empty())
    out.push_back({virtual_screen, intersect(virtual_screen, work_area).value_or(virtual_screen), true});
  if (!out.empty() && std::none_of(out.begin(), out.end(), [](const MonitorInfo& m) { return m.primary; })) {
    // X may name no primary output; the display at the origin is the primary one then.
    auto at_origin =
        std::find_if(out.begin(), out.end(), [](const MonitorInfo& m) { return m.rect.x == 0 && m.rect.y == 0; });
    (at_origin != out.end() ? *at_origin : out.front()).primary = true;
  }
  return out;
}

std::vector<WheelNotch> wheel_notches(int32_t vertical, int32_t horizontal) {
  std::vector<WheelNotch> out;
  const auto add = [&](int32_t n, bool horiz) {
    // Negating as unsigned also works for the lowest int32_t, whose positive value does not fit
    // the signed type. The cap applies to each axis separately; -3 gives three notches of sign -1,
    // if the cap allows.
    const uint32_t count = std::min(n < 0 ? uint32_t(0) - uint32_t(n) : uint32_t(n), kMaxWheelNotches);
    for (uint32_t k = 0; k < count; ++k) out.push_back({horiz, int8_t(n < 0 ? -1 : 1)});
  };
  add(vertical, false);
  add(horizontal, true);
  return out;
}

Point clamp_to_screen(Point p, Rect screen) {
  // An empty screen has no pixel to clamp to, and std::clamp needs its low bound not above the
  // high one.
  if (screen.w <= 0 || screen.h <= 0) return p;
  // The bounds are the last pixels inside: a screen 1920 wide at 0 turns x = 5000 into 1919.
  const int64_t right = int64_t(screen.x) + screen.w - 1, bottom = int64_t(screen.y) + screen.h - 1;
  return {int32_t(std::clamp<int64_t>(p.x, screen.x, right)), int32_t(std::clamp<int64_t>(p.y, screen.y, bottom))};
}

}  // namespace tb::platform
