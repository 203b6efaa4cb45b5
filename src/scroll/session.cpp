#include "scroll/session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "json/json.h"

namespace tb::scroll {

namespace {

constexpr uint64_t kHashStart = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;
constexpr size_t kHashStride = 61;  // one byte in 61: enough to see a scroll, cheap on 8 MB grabs

}  // namespace

const char* direction_text(Direction d) {
  switch (d) {
    case Direction::Up: return "Up";
    case Direction::Down: return "Down";
    case Direction::Left: return "Left";
    case Direction::Right: return "Right";
  }
  return "Down";
}

bool is_vertical(Direction d) { return d == Direction::Up || d == Direction::Down; }

uint8_t direction_code(Direction d) {
  switch (d) {
    case Direction::Up: return 2;
    case Direction::Down: return 1;
    case Direction::Left: return 4;
    case Direction::Right: return 3;
  }
  return 0;
}

std::pair<int32_t, int32_t> wheel_step(Direction d, int32_t n) {
  switch (d) {
    case Direction::Up: return {n, 0};
    case Direction::Down: return {-n, 0};
    case Direction::Left: return {0, -n};
    case Direction::Right: return {0, n};
  }
  return {0, 0};
}

ScrollSession make_session(Platform& io, AppLink* app, const ScrollCfg& cfg, std::unique_ptr<Mosaic> stitcher,
                           Control control, const Rect& rect, LineSink lines) {
  ScrollSession s;
  s.app = app;
  s.cfg = cfg;
  s.stitcher = std::move(stitcher);
  s.control = std::move(control);
  s.rect = rect;
  s.io = &io;
  s.lines = std::move(lines);
  s.last_emit = now_ms(io);
  return s;
}

uint64_t frame_hash(const Picture& p) {
  uint64_t h = kHashStart;
  for (size_t i = 0; i < p.bytes.size(); i += kHashStride) h = (h ^ p.bytes[i]) * kHashPrime;
  return h;
}

JoinedSize joined_size(const Mosaic& m) {
  const size_t n = m.tile_count();
  if (n == 0) return {};
  int64_t x0 = std::numeric_limits<int64_t>::max(), y0 = x0;
  int64_t x1 = std::numeric_limits<int64_t>::min(), y1 = x1;
  for (size_t i = 0; i < n; ++i) {
    const TileBox t = m.tile(i);
    x0 = std::min(x0, t.x);
    y0 = std::min(y0, t.y);
    x1 = std::max(x1, t.x + int64_t(t.w));
    y1 = std::max(y1, t.y + int64_t(t.h));
  }
  return {x1 - x0, y1 - y0};
}

StableGrab grab_stable_frame(ScrollSession& s) {
  platform::GrabResult g = s.io->grab_rect(s.rect);
  if (!g.ok()) return {std::nullopt, ScrollEnd::failed(std::string(g.error_text()))};
  Picture p = std::move(g.picture);
  uint64_t h = frame_hash(p);
  for (int i = 0; i < kStableGrabRetries; ++i) {
    sleep_ms(*s.io, kStableGrabPauseMs);
    platform::GrabResult q = s.io->grab_rect(s.rect);
    if (!q.ok()) return {std::nullopt, ScrollEnd::failed(std::string(q.error_text()))};
    const uint64_t hq = frame_hash(q.picture);
    p = std::move(q.picture);
    if (hq == h) return {std::move(p), {}};
    h = hq;
  }
  return {std::move(p), {}};  // an endless animation: the last grab is as good as any
}

std::optional<ScrollEnd> check_stop(ScrollSession& s) {
  const uint8_t c = s.control ? s.control->load() : kControlRun;
  if (c == kControlFinish) return ScrollEnd::done();
  if (c == kControlCancel) return ScrollEnd::cancelled();
  if (s.io->key_pressed(Key::Escape)) return ScrollEnd::done();
  if (s.io->key_pressed(Key::Enter)) return ScrollEnd::done();
  const JoinedSize j = joined_size(*s.stitcher);
  const uint64_t side = uint64_t(std::max(j.w, j.h));
  if (side >= s.cfg.max_side)
    return ScrollEnd::done("Stopped at the " + std::to_string(s.cfg.max_side) + " px size limit");
  // A run scrolling both ways can reach the joined picture's byte limit long before
  // either side reaches maxSide; going on would only gather frames that cannot be joined.
  if (uint64_t(j.w) * uint64_t(j.h) * 4 > stitch2d::kMaxCanvasBytes) return ScrollEnd::done(kNoteCanvasLimit);
  return std::nullopt;
}

namespace {

// p cut to the w x h block at (x, y), which lies inside it, in place: a joined picture
// may be most of the memory the run may use, so it is never copied.
void cut_in_place(Picture& p, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const size_t stride = size_t(w) * 4;
  for (uint32_t r = 0; r < h; ++r) std::memmove(p.bytes.data() + r * stride, p.row(y + r) + size_t(x) * 4, stride);
  p.bytes.resize(stride * h);
  p.bytes.shrink_to_fit();
  p.w = w;
  p.h = h;
}

}  // namespace

Composed compose_what_fits(Mosaic& m, uint32_t max_side) {
  m.settle();
  Composed joined = m.compose();
  while (!joined.ok() && joined.error == stitch2d::ComposeError::CanvasTooLarge && m.tile_count() > 1) {
    m.pop_last();
    joined = m.compose();
  }
  Picture& p = joined.picture;
  const uint32_t keep = std::max<uint32_t>(max_side, 1);
  if (!joined.ok() || m.tile_count() == 0 || std::max(p.w, p.h) <= keep) return joined;
  // The step that reached the limit went past it: the picture is cut at the end its last
  // frame lies toward, so the frames placed first stay whole.
  const TileBox first = m.tile(0), last = m.tile(m.tile_count() - 1);
  const uint32_t w = std::min(p.w, keep), h = std::min(p.h, keep);
  cut_in_place(p, last.x < first.x ? p.w - w : 0, last.y < first.y ? p.h - h : 0, w, h);
  joined.w = w;
  joined.h = h;
  return joined;
}

std::string fixed2(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", double(v));
  return buf;
}

std::string json_quote(const std::string& s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

void emit_scroll_progress(ScrollSession& s, bool force) {
  const uint64_t now = now_ms(*s.io);
  if (!force) {
    const uint64_t passed = now >= s.last_emit ? now - s.last_emit : 0;
    if (passed < kProgressIntervalMs) return;
  }
  s.last_emit = now;
  const size_t frames = s.stitcher->tile_count();
  const JoinedSize j = joined_size(*s.stitcher);
  const std::string text = s.prefix + s.msg;
  if (!s.app) {
    s.line("frames " + std::to_string(frames) + " \u00b7 " + std::to_string(j.w) + " x " + std::to_string(j.h) +
           " \u00b7 err " + fixed2(s.stitcher->last_err()) + " \u00b7 " + text);
    return;
  }
  s.app->emit("scroll-progress", "{\"frames\":" + std::to_string(frames) + ",\"w\":" + std::to_string(j.w) +
                                     ",\"h\":" + std::to_string(j.h) + ",\"msg\":" + json_quote(text) +
                                     ",\"auto\":" + (s.cfg.auto_scroll ? "true" : "false") + "}");
}

}  // namespace tb::scroll
