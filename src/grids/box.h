// One box of a grids capture: the area under it scrolled automatically in every direction
// and joined into one picture. Opens no window and stores nothing; the caller owns the bar.
#pragma once

#include <optional>
#include <string>

#include "scroll/mosaic.h"
#include "scroll/session.h"

namespace tb::grids {

using platform::Platform;
using scroll::ScrollEnd;

struct BoxCapture {
  std::optional<stitch2d::Picture> picture;  // absent when nothing was placed
  ScrollEnd end;
};

// Lets the area settle under the pointer before the first grab.
inline constexpr uint32_t kBoxStartPauseMs = 250;

// app: present in windowed runs (progress as "scroll-progress"), null on the command line
// (progress and step lines to lines). prefix goes before every progress message.
BoxCapture auto_scroll_box(Platform& io, const scroll::MosaicFactory& make_mosaic, scroll::AppLink* app,
                           const platform::Rect& rect, const scroll::ScrollCfg& cfg, scroll::Control control,
                           const std::string& prefix, scroll::LineSink lines = nullptr);

}  // namespace tb::grids
