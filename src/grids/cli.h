// The windowless grids run of the command line (--grids X Y W H OUT BOXES): the page
// grabbed, each box scrolled in reading order, and every output written as PNG.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "grids/box.h"
#include "grids/compose.h"

namespace tb::grids {

struct CliGridsResult {
  bool ok = false;
  Picture page;
  std::vector<GridShot> grids;  // in the order of work
  std::string error;
};

// Progress, step and per-grid lines go to lines. A box stopped because the mouse moved,
// or cancelled, ends the run with "\tstopped: <note>" and nothing else.
CliGridsResult cli_grids_run(Platform& io, const scroll::MosaicFactory& make_mosaic, const Rect& page_rect,
                             const std::vector<Rect>& boxes, const scroll::ScrollCfg& cfg,
                             const scroll::LineSink& lines);

// The settings of --grids: every direction on, 450 ms settle, steps of 0.6, 30000 px sides.
scroll::ScrollCfg cli_grids_cfg();

using SavePicture = std::function<std::string(const std::string& path, const Picture& picture)>;

// Every file name that write_grids_outputs writes, in order.
std::vector<std::string> grids_output_paths(const std::string& base, size_t grids);

// base_page.png, base_grid<n>.png, base_below.png (its size line to out first), base_inplace.png.
// The first failure ends the writing with its text; what was written before stays.
std::string write_grids_outputs(const std::string& base, const Picture& page, const std::vector<GridShot>& grids,
                                const SavePicture& save, const scroll::LineSink& out);

}  // namespace tb::grids
