/*
 * Adapts stitch2d's Stitcher to the Mosaic interface by forwarding calls to one owned instance,
 * configured once at construction from the run's StitchSettings.
 */
#include "scroll/mosaic.h"

namespace tb::scroll {

namespace {

class StitcherMosaic final : public Mosaic {
 public:
  explicit StitcherMosaic(const StitchSettings& st)
      : s_(st.small_move, stitch2d::Opts{st.max_err, st.min_overlap, st.compensate}) {
    // While this optional stays empty, heading() returns nullopt, so only a following run can
    // report a move.
    if (st.follow) s_.follow = stitch2d::Follow{};
  }

  Outcome push(Picture frame, uint8_t dir) override { return s_.push(std::move(frame), dir); }
  Outcome push_buffered(Picture frame) override { return s_.push_buffered(std::move(frame)); }
  void flush() override { s_.flush(); }
  void pop_last() override { s_.pop_last(); }
  void drop_pending() override { s_.pending.reset(); }
  size_t tile_count() const override { return s_.tiles.size(); }
  // The box is a copy of position and size without pixels, so it stays usable after pop_last(); i
  // must be below tile_count().
  TileBox tile(size_t i) const override {
    const stitch2d::Tile& t = s_.tiles[i];
    return {t.x, t.y, t.picture.w, t.picture.h};
  }
  float last_err() const override { return s_.last_err; }
  Composed compose() const override { return s_.compose(); }
  void settle() override { s_.settle(); }
  void at_rest() override { s_.at_rest(); }
  std::optional<stitch2d::Step> heading() const override { return s_.follow ? s_.follow->last : std::nullopt; }

 private:
  stitch2d::Stitcher s_;
};

}  // namespace

std::unique_ptr<Mosaic> make_stitcher(const StitchSettings& st) { return std::make_unique<StitcherMosaic>(st); }

}  // namespace tb::scroll
