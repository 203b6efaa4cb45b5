/*
 * Captures a page and its boxes without a window, then saves the pictures. The run grabs the page
 * once, scrolls the boxes one by one, and returns the page with its shots, or only an error text.
 * The writer passes the page, the shots and two compositions to a callback and stops at its first
 * error text.
 */
#include "grids/cli.h"

#include <cstdio>

#include "scroll/cli_run.h"

namespace tb::grids {

scroll::ScrollCfg cli_grids_cfg() {
  scroll::ScrollCfg cfg = scroll::scroll_cfg_from_args(std::string("auto"), std::string("up down left right"));
  cfg.grids_output.clear();
  return cfg;
}

CliGridsResult cli_grids_run(Platform& io, const scroll::MosaicFactory& make_mosaic, const Rect& page_rect,
                             const std::vector<Rect>& boxes, const scroll::ScrollCfg& cfg,
                             const scroll::LineSink& lines) {
  scroll::Control control = std::make_shared<std::atomic<uint8_t>>(scroll::kControlRun);
  (void)io.key_pressed(platform::Key::Escape);  // presses from before the run must not stop it
  (void)io.key_pressed(platform::Key::Enter);
  // Grabbed before any box scrolls, so the page picture shows every area as it stood at the start.
  platform::GrabResult page = io.grab_rect(page_rect);
  if (!page.ok()) return {false, {}, {}, std::string(page.error_text())};

  CliGridsResult out;
  for (size_t i : grid_order(boxes)) {
    const Rect& box = boxes[i];
    const uint64_t t0 = scroll::now_ms(io);
    BoxCapture r = auto_scroll_box(io, make_mosaic, nullptr, box, cfg, control, "", lines);
    const bool cancelled = r.end.kind == ScrollEnd::Kind::Cancelled;
    const std::string note = cancelled ? "cancelled" : r.end.text;
    if (r.picture) {
      char secs[32];
      std::snprintf(secs, sizeof secs, "%.1f", double(scroll::now_ms(io) - t0) / 1000.0);
      // Numbered by shots kept, not by box: if the second of three boxes yields no picture, the
      // third is reported as grid 2.
      if (lines)
        lines("grid " + std::to_string(out.grids.size() + 1) + " at " + std::to_string(box.x) + "," +
              std::to_string(box.y) + ": " + std::to_string(r.picture->w) + " x " + std::to_string(r.picture->h) +
              " in " + secs + " s (" + note + ")");
      out.grids.push_back({{int32_t(int64_t(box.x) - page_rect.x), int32_t(int64_t(box.y) - page_rect.y), box.w, box.h},
                           std::move(*r.picture)});
    }
    // The mouse stop is recognised by its wording alone, so the end text must keep "mouse moved".
    // Shots already taken are dropped; other ends go on to the next box.
    if (cancelled || note.find("mouse moved") != std::string::npos) return {false, {}, {}, "\tstopped: " + note};
  }
  out.ok = true;
  out.page = std::move(page.picture);
  return out;
}

// Builds the names separately from write_grids_outputs, so a change to one must be made in the
// other.
std::vector<std::string> grids_output_paths(const std::string& base, size_t grids) {
  std::vector<std::string> out{base + "_page.png"};
  for (size_t n = 1; n <= grids; ++n) out.push_back(base + "_grid" + std::to_string(n) + ".png");
  out.push_back(base + "_below.png");
  out.push_back(base + "_inplace.png");
  return out;
}

std::string write_grids_outputs(const std::string& base, const Picture& page, const std::vector<GridShot>& grids,
                                const SavePicture& save, const scroll::LineSink& out) {
  if (std::string e = save(base + "_page.png", page); !e.empty()) return e;
  for (size_t n = 0; n < grids.size(); ++n)
    if (std::string e = save(base + "_grid" + std::to_string(n + 1) + ".png", grids[n].picture); !e.empty()) return e;
  {
    // The scope frees this canvas before the second is composed, so the two large pictures are not
    // held together.
    Canvas below = compose_below(page, grids);
    if (!below.ok()) return below.error;
    if (out) out("page + grids below " + std::to_string(below.picture.w) + " x " + std::to_string(below.picture.h));
    if (std::string e = save(base + "_below.png", below.picture); !e.empty()) return e;
  }
  Canvas in_place = compose_in_place(page, grids);
  if (!in_place.ok()) return in_place.error;
  return save(base + "_inplace.png", in_place.picture);
}

}  // namespace tb::grids
