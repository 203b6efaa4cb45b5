#include "sim_page.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tb::scroll::test {

Picture coord_doc(uint32_t w, uint32_t h) {
  if (w > 4096 || h > 4096) throw std::invalid_argument("coord_doc: 12-bit coordinates");
  Picture p = Picture::white(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = p.row(y);
    for (uint32_t x = 0; x < w; ++x) {
      row[x * 4 + 0] = uint8_t(x & 255);
      row[x * 4 + 1] = uint8_t(y & 255);
      row[x * 4 + 2] = uint8_t(((x >> 8) & 15) | (((y >> 8) & 15) << 4));
      row[x * 4 + 3] = 255;
    }
  }
  return p;
}

Point decode_coord(const Picture& p, uint32_t c, uint32_t r) {
  const uint8_t* px = p.row(r) + size_t(c) * 4;
  return {int32_t(px[0] | ((px[2] & 15) << 8)) - int32_t(c), int32_t(px[1] | ((px[2] >> 4) << 8)) - int32_t(r)};
}

Point SimPage::clamp(Point p) const {
  const int32_t mx = std::max<int32_t>(0, int32_t(doc_.w) - view_.w);
  const int32_t my = std::max<int32_t>(0, int32_t(doc_.h) - view_.h);
  return {std::clamp(p.x, 0, mx), std::clamp(p.y, 0, my)};
}

void SimPage::scroll_to(int32_t x, int32_t y) {
  settled_ = target_ = clamp({x, y});
  motions_.clear();
}

Point SimPage::position() {
  Point p = settled_;
  for (const Motion& m : motions_) {
    if (now_ < m.start) break;
    const uint64_t end = m.start + smooth_ms;
    if (now_ >= end || smooth_ms == 0) {
      p = m.to;
      continue;
    }
    // Smooth scrolling paints in 16 ms frames.
    const double f = double((now_ - m.start) / 16 * 16) / double(smooth_ms);
    p = {int32_t(std::lround(m.from.x + (m.to.x - m.from.x) * f)),
         int32_t(std::lround(m.from.y + (m.to.y - m.from.y) * f))};
  }
  return p;
}

Grab SimPage::grab(const Rect& r) {
  const uint32_t n = grabs++;
  if (fail_grab_at && n >= *fail_grab_at) return Grab::fail("screen copy failed");
  if (r.w <= 0 || r.h <= 0) return Grab::fail("empty rectangle");
  // Only the viewport is ever grabbed by a run; other rectangles show the same page area.
  const Point p = position();
  Picture f = doc_.crop(uint32_t(p.x), uint32_t(p.y), uint32_t(view_.w), uint32_t(view_.h));
  if (animated && f.bytes.size() > 610) f.bytes[610] ^= uint8_t(n * 37 + 1);
  return Grab::of(std::move(f));
}

void SimPage::send_wheel(int32_t v, int32_t h) {
  if (v == 0 && h == 0) return;
  wheels.push_back({now_, v, h});
  apply_scripts();
  const bool over = pointer_.x >= view_.x && pointer_.x < view_.x + view_.w && pointer_.y >= view_.y &&
                    pointer_.y < view_.y + view_.h;
  if (!over) return;  // wheel input goes to the window under the pointer
  const Point from = position();
  // The settled part of earlier motions is folded into settled_.
  settled_ = from;
  motions_.clear();
  target_ = clamp({target_.x + h * notch_px_h, target_.y - v * notch_px_v});
  motions_.push_back({now_ + lag_ms, from, target_});
}

void SimPage::apply_scripts() {
  for (auto& [t, p] : pointer_moves)
    if (t <= now_ && t != std::numeric_limits<uint64_t>::max()) {
      pointer_ = p;
      t = std::numeric_limits<uint64_t>::max();
    }
}

Point SimPage::pointer() {
  apply_scripts();
  return pointer_;
}

void SimPage::set_pointer(Point p) {
  apply_scripts();
  pointer_ = p;
  pointer_sets.push_back(p);
}

bool SimPage::key_hit(Key k) {
  key_used_.resize(key_presses.size(), false);
  bool hit = false;
  for (size_t i = 0; i < key_presses.size(); ++i)
    if (!key_used_[i] && key_presses[i].second == k && key_presses[i].first <= now_) {
      key_used_[i] = true;
      hit = true;
    }
  return hit;
}

void SimPage::sleep_ms(uint32_t ms) {
  sleeps.push_back(ms);
  now_ += ms;
  for (size_t i = 0; i < timers_.size(); ++i)
    if (timers_[i].second && timers_[i].first <= now_) {
      auto f = std::move(timers_[i].second);
      timers_[i].second = nullptr;
      f();
    }
}

bool SimPage::start_timer(uint64_t seconds, std::function<void()> fire) {
  if (seconds == 0) {  // a thread that sleeps 0 s stores at once
    fire();
    return true;
  }
  timers_.push_back({now_ + seconds * 1000, std::move(fire)});
  return true;
}

// --- CoordMosaic ---

Outcome CoordMosaic::push(Picture frame, uint8_t dir) {
  const size_t idx = pushes++;
  dirs.push_back(dir);
  std::optional<Override> ov;
  if (auto it = script.find(idx); it != script.end())
    ov = it->second;
  else if (rule)
    ov = rule(idx);
  if (ov && ov->kind == Outcome::Kind::Lost) {
    last_err_ = std::numeric_limits<float>::infinity();
    return {Outcome::Kind::Lost};
  }
  const Point pos = decode_coord(frame);
  if (tiles_.empty()) {
    tiles_.push_back({std::move(frame), 0, 0});
    ref_ = pos;
    return {Outcome::Kind::First};
  }
  const int32_t dx = pos.x - ref_.x, dy = pos.y - ref_.y;
  // Like registration, frames that overlap too little cannot be matched.
  const double overlap = double(std::max<int64_t>(0, int64_t(frame.w) - std::abs(dx))) *
                         double(std::max<int64_t>(0, int64_t(frame.h) - std::abs(dy)));
  if (overlap < double(settings.min_overlap) * frame.w * frame.h) {
    last_err_ = std::numeric_limits<float>::infinity();
    return {Outcome::Kind::Lost};
  }
  last_err_ = ov && ov->err ? *ov->err : 0.0f;
  if (dx == 0 && dy == 0) return {Outcome::Kind::Still};
  const float s = std::max(std::abs(float(dx)) / float(frame.w), std::abs(float(dy)) / float(frame.h));
  if (settings.small_move > s) {
    pending_ = Pending{std::move(frame), dx, dy};
    return {Outcome::Kind::Small, 0, 0, dx, dy};
  }
  const int64_t x = tiles_.back().x + dx, y = tiles_.back().y + dy;
  tiles_.push_back({std::move(frame), x, y});
  ref_ = pos;
  pending_.reset();
  return {Outcome::Kind::Kept, x, y, dx, dy};
}

Outcome CoordMosaic::push_buffered(Picture frame) {
  ++buffered;
  std::optional<Picture> old = std::move(parked_);
  parked_ = std::move(frame);
  if (!old) return {Outcome::Kind::Still};
  return push(std::move(*old), 0);
}

void CoordMosaic::flush() {
  if (parked_) {
    Picture p = std::move(*parked_);
    parked_.reset();
    push(std::move(p), 0);
  }
  if (pending_) {
    const int64_t bx = tiles_.empty() ? 0 : tiles_.back().x, by = tiles_.empty() ? 0 : tiles_.back().y;
    tiles_.push_back({std::move(pending_->pic), bx + pending_->dx, by + pending_->dy});
    pending_.reset();
  }
}

void CoordMosaic::pop_last() {
  ++pops;
  if (tiles_.size() >= 2) {
    tiles_.pop_back();
    ref_ = decode_coord(tiles_.back().pic);
  }
  pending_.reset();
}

TileBox CoordMosaic::tile(size_t i) const {
  const T& t = tiles_[i];
  return {t.x, t.y, t.pic.w, t.pic.h};
}

void CoordMosaic::add_tile(int64_t x, int64_t y, uint32_t w, uint32_t h) {
  tiles_.push_back({Picture::white(w, h), x, y});
}

Picture CoordMosaic::compose() const {
  if (tiles_.empty()) return {};
  int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
  for (const T& t : tiles_) {
    x0 = std::min(x0, t.x);
    y0 = std::min(y0, t.y);
    x1 = std::max(x1, t.x + int64_t(t.pic.w));
    y1 = std::max(y1, t.y + int64_t(t.pic.h));
  }
  Picture out = Picture::white(uint32_t(x1 - x0), uint32_t(y1 - y0));
  for (const T& t : tiles_)
    for (uint32_t r = 0; r < t.pic.h; ++r)
      std::copy_n(t.pic.row(r), t.pic.stride(), out.row(uint32_t(t.y - y0 + r)) + size_t(t.x - x0) * 4);
  return out;
}

}  // namespace tb::scroll::test
