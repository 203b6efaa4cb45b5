#include "grids/box.h"

#include "scroll/auto_scroll.h"
#include "scroll/worker.h"

namespace tb::grids {

BoxCapture auto_scroll_box(Platform& io, const scroll::MosaicFactory& make_mosaic, scroll::AppLink* app,
                           const platform::Rect& rect, const scroll::ScrollCfg& cfg, scroll::Control control,
                           const std::string& prefix, scroll::LineSink lines) {
  // Every box scrolls by itself in every direction: an area's own way of scrolling is not known.
  scroll::ScrollCfg box_cfg = cfg;
  box_cfg.auto_scroll = box_cfg.up = box_cfg.down = box_cfg.left = box_cfg.right = true;
  scroll::ScrollSession s = scroll::make_session(io, app, box_cfg, make_mosaic(scroll::stitch_settings(true)),
                                                 std::move(control), rect, std::move(lines));
  s.prefix = prefix;
  io.move_pointer({int32_t(int64_t(rect.x) + rect.w / 2), int32_t(int64_t(rect.y) + rect.h / 2)});
  scroll::sleep_ms(io, kBoxStartPauseMs);

  scroll::StableGrab first = scroll::grab_stable_frame(s);
  if (!first.picture) return {std::nullopt, first.failure};
  s.stitcher->push(std::move(*first.picture), 0);
  s.msg = scroll::kMsgAutoStart;
  scroll::emit_scroll_progress(s, true);

  BoxCapture out;
  out.end = scroll::auto_scroll(s);
  if (s.stitcher->tile_count() > 0) {
    io.release_grab_memory();  // the joined picture needs the room more than the next grab
    // Tiles past the joined picture's limit are left out rather than lose the box.
    scroll::Composed joined = scroll::compose_what_fits(*s.stitcher, s.cfg.max_side);
    if (joined.ok()) out.picture = std::move(joined.picture);
  }
  return out;
}

}  // namespace tb::grids
