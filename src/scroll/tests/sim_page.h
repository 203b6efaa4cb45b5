// A simulated screen for scroll-run tests: a document behind a viewport that answers
// wheel input, a virtual clock that sleeping advances, a scripted pointer and keys.
// Every document pixel encodes its own coordinates, so CoordMosaic can place frames
// exactly without image registration.
#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "scroll/io.h"
#include "scroll/mosaic.h"

namespace tb::scroll::test {

// R = x & 255, G = y & 255, B = (x >> 8) | (y >> 8) << 4; x, y < 4096.
Picture coord_doc(uint32_t w, uint32_t h);
Point decode_coord(const Picture& p, uint32_t c = 0, uint32_t r = 0);

struct WheelCall {
  uint64_t t;
  int32_t v, h;
  bool operator==(const WheelCall&) const = default;
};

class SimPage : public ScrollIo {
 public:
  SimPage(Picture doc, Rect viewport) : doc_(std::move(doc)), view_(viewport) {}

  // Page behaviour.
  int32_t notch_px_v = 100, notch_px_h = 100;
  uint32_t lag_ms = 0;     // the page starts moving this long after a wheel event
  uint32_t smooth_ms = 0;  // and takes this long to arrive (linear)
  bool animated = false;   // a corner changes on every grab: never stable
  std::optional<uint32_t> fail_grab_at;  // the n-th grab (0-based) and all later ones fail

  // Scripts.
  std::vector<std::pair<uint64_t, Point>> pointer_moves;  // the user moves the pointer at a time
  std::vector<std::pair<uint64_t, Key>> key_presses;

  // Records.
  std::vector<WheelCall> wheels;
  std::vector<uint32_t> sleeps;
  std::vector<Point> pointer_sets;
  uint32_t grabs = 0;

  void scroll_to(int32_t x, int32_t y);
  Point position();  // the document point shown at the viewport's top-left now
  uint64_t now() const { return now_; }

  Grab grab(const Rect& r) override;
  void send_wheel(int32_t v, int32_t h) override;
  Point pointer() override;
  void set_pointer(Point p) override;
  bool key_hit(Key k) override;
  void sleep_ms(uint32_t ms) override;
  uint64_t now_ms() override { return now_; }
  bool start_timer(uint64_t seconds, std::function<void()> fire) override;
  // Runs fn once the clock reaches t (from sleep_ms).
  void at(uint64_t t, std::function<void()> fn) { timers_.push_back({t, std::move(fn)}); }

 private:
  struct Motion {
    uint64_t start;  // when it begins to move
    Point from, to;
  };
  Point clamp(Point p) const;
  void apply_scripts();

  Picture doc_;
  Rect view_;
  uint64_t now_ = 1000;
  Point pointer_{0, 0};
  Point target_{0, 0};
  std::vector<Motion> motions_;
  Point settled_{0, 0};
  std::vector<std::pair<uint64_t, std::function<void()>>> timers_;
  std::vector<bool> key_used_;
};

// A stitcher stand-in that reads each frame's document position from its first
// pixel. Outcomes follow the stitcher's rules for exact matches; a script can
// replace the outcome or the error of chosen pushes.
class CoordMosaic : public Mosaic {
 public:
  struct Override {
    std::optional<Outcome::Kind> kind;  // Lost only
    std::optional<float> err;
  };
  explicit CoordMosaic(StitchSettings st = {}) : settings(st) {}
  ~CoordMosaic() override {
    if (on_destroy) on_destroy(*this);
  }
  std::function<void(const CoordMosaic&)> on_destroy;  // runs report what they pushed

  StitchSettings settings;
  std::map<size_t, Override> script;  // by push index, 0-based
  std::function<std::optional<Override>(size_t)> rule;  // consulted when script has no entry
  std::vector<uint8_t> dirs;          // direction code of every push
  size_t pushes = 0;
  size_t buffered = 0;
  size_t pops = 0;

  Outcome push(Picture frame, uint8_t dir) override;
  Outcome push_buffered(Picture frame) override;
  void flush() override;
  void pop_last() override;
  size_t tile_count() const override { return tiles_.size(); }
  TileBox tile(size_t i) const override;
  float last_err() const override { return last_err_; }
  Picture compose() const override;

  // For progress tests: place a tile at any position.
  void add_tile(int64_t x, int64_t y, uint32_t w, uint32_t h);

 private:
  struct T {
    Picture pic;
    int64_t x, y;
  };
  struct Pending {
    Picture pic;
    int32_t dx, dy;
  };
  std::vector<T> tiles_;
  Point ref_{};
  std::optional<Pending> pending_;
  std::optional<Picture> parked_;
  float last_err_ = 0;
};

}  // namespace tb::scroll::test
