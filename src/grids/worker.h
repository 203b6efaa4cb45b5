// The windowed grids capture: each box of a page scrolled in reading order under one
// control bar, then the result in the form the settings ask for ("below", "inplace",
// "separate", "pdf"), and the notes for the user.
#pragma once

#include <string>
#include <vector>

#include "grids/box.h"
#include "grids/compose.h"

namespace tb::grids {

// The windowed side of a grids run: the scroll run's link, plus storing a result of its
// own and the folder the grids PDF goes to.
class GridsLink : public scroll::AppLink {
 public:
  // Stores the picture as a result and a library item (emits "library-changed").
  virtual void keep_result(Picture picture, const std::string& source) = 0;
  // Pictures/Tamberlyn, else Documents/Tamberlyn, else "" (the working directory).
  virtual std::string default_save_folder() = 0;
};

struct GridsInput {
  GridsLink* app = nullptr;
  Picture page;             // cut from the frozen screen
  Rect page_rect;           // the page on the screen; w and h are the page's size
  std::vector<Rect> boxes;  // inside the page, at least 24 x 24, in the order drawn
  scroll::ScrollCfg cfg;
  scroll::Control control;  // already reset to running; never written here
};

inline constexpr const char* kNoGridCaptured =
    "No grid could be captured. Check that each box sits inside an area that scrolls.";

// "Grid 2 of 3 · "
std::string grid_prefix(size_t i, size_t n);

// The points per pixel of a grids PDF page: 0.75, less when the longer side would pass 14400 points.
float grids_pdf_scale(uint32_t w, uint32_t h);

// The grids PDF of the pictures, one fitted lossless page each, written whole or not at all
// to folder/"Tamberlyn grids <ms>.pdf" (the folder made first; the name alone when folder is
// empty). Answers the note: "PDF saved: <path>" or "The PDF could not be saved: <why>".
std::string write_grids_pdf(const std::vector<const Picture*>& pictures, const std::string& folder, uint64_t ms);

void grids_worker(Platform& io, const scroll::MosaicFactory& make_mosaic, GridsInput in);

}  // namespace tb::grids
