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

#include "platform/sim/sim_platform.h"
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

// The platform's simulated screen showing a document in a viewport, recording every
// sleep and every wheel batch the program sends.
class RecordingSim : public platform::sim::SimPlatform {
 public:
  using Tweak = std::function<void(platform::sim::SimConfig&)>;
  RecordingSim(Picture doc, Rect viewport, const Tweak& tweak = {});

  std::vector<uint32_t> sleeps;
  std::vector<WheelCall> wheels;

  uint64_t now() { return uint64_t(state().clock.count()); }
  void at_ms(uint64_t t, std::function<void()> fn) {
    at(std::chrono::milliseconds(t), [fn = std::move(fn)](SimPlatform&) { fn(); });
  }
  void press_at(uint64_t t, Key k) {
    at(std::chrono::milliseconds(t), [k](SimPlatform& p) { p.user_press_key(k); });
  }
  void move_at(uint64_t t, Point p) {
    at(std::chrono::milliseconds(t), [p](SimPlatform& s) { s.user_move_pointer(p); });
  }
  void fail_grabs_after(uint64_t n) { fail_grabs_from(n + 1, platform::GrabError::CopyFailed); }

 protected:
  void sleep_impl(std::chrono::milliseconds d) override;
  void wheel_impl(std::span<const platform::WheelNotch> notches) override;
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
  std::map<size_t, Override> script;                    // by push index, 0-based
  std::function<std::optional<Override>(size_t)> rule;  // consulted when script has no entry
  std::vector<uint8_t> dirs;                            // direction code of every push
  size_t pushes = 0;
  size_t buffered = 0;
  size_t pops = 0;

  Outcome push(Picture frame, uint8_t dir) override;
  Outcome push_buffered(Picture frame) override;
  void flush() override;
  void pop_last() override;
  void drop_pending() override { pending_.reset(); }
  size_t tile_count() const override { return tiles_.size(); }
  TileBox tile(size_t i) const override;
  float last_err() const override { return last_err_; }
  Composed compose() const override;
  void at_rest() override {
    if (parked_)
      parked_at_rest_ = true;
    else
      follow_.at_rest();
  }
  std::optional<stitch2d::Step> heading() const override { return settings.follow ? follow_.last : std::nullopt; }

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
  stitch2d::Follow follow_;  // used when settings.follow
  bool parked_at_rest_ = false;
};

}  // namespace tb::scroll::test
