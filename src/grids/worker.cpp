/*
 * Captures the boxes of a page one after another and turns the pictures into results. The box loop
 * collects grids and notes in memory only, so a cancel, which returns from inside it, leaves
 * nothing stored. After the loop the settings choose between separate results, a PDF and one
 * joined picture. A run with at least one grid calls finish_capture exactly once and sends its
 * notes after that. A PDF that fails becomes a note and does not end the run.
 */
#include "grids/worker.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "codec/encoders.h"
#include "codec/files.h"
#include "export/pdf.h"

namespace tb::grids {

namespace {

constexpr const char* kPdfFailed = "The PDF could not be saved: ";

uint64_t epoch_ms() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number as
  // uint64_t.
  return ms > 0 ? uint64_t(ms) : 0;
}

// Stores the page and every grid as results of their own; the note says where they went.
std::string keep_separately(GridsLink& app, std::vector<GridShot>& shots) {
  for (GridShot& g : shots) app.keep_result(std::move(g.picture), "grids");
  const size_t k = shots.size();
  return "The page and " + std::to_string(k) + " full grid" + (k == 1 ? "" : "s") + " are in the Dashboard.";
}

}  // namespace

std::string grid_prefix(size_t i, size_t n) {
  return "Grid " + std::to_string(i) + " of " + std::to_string(n) + " \u00b7 ";
}

float grids_pdf_scale(uint32_t w, uint32_t h) {
  // The longer side in points at full scale. For 400 x 24000 that is 18000, over the limit, so the
  // scale becomes 14400 / 18000 * 0.75 = 0.6.
  const float longer = float(std::max(w, h)) * exporting::kPdfMaxScale;
  if (longer <= exporting::kPdfMaxSide) return exporting::kPdfMaxScale;
  return (exporting::kPdfMaxSide / longer) * exporting::kPdfMaxScale;
}

std::string write_grids_pdf(const std::vector<const Picture*>& pictures, const std::string& folder, uint64_t ms) {
  std::vector<exporting::PdfPage> pages;
  for (const Picture* p : pictures) {
    exporting::PdfImageResult image =
        exporting::pdf_page_image(codec::flatten_on_background(*p, codec::Rgb{255, 255, 255}), true, 90);
    // The first picture that fails ends it here, before a folder or file is touched.
    if (!image.ok()) return kPdfFailed + image.error;
    const float s = grids_pdf_scale(p->w, p->h);
    exporting::PdfPage page;
    page.data = std::move(image.image.data);
    page.filter = std::move(image.image.filter);
    page.image_w = image.image.image_w;
    page.image_h = image.image.image_h;
    page.page_w = page.w = float(p->w) * s;
    page.page_h = page.h = float(p->h) * s;
    pages.push_back(std::move(page));
  }
  const exporting::Bytes bytes = exporting::write_pdf(std::move(pages));
  const std::string name = "Tamberlyn grids " + std::to_string(ms) + ".pdf";
  const std::string path = folder.empty() ? name : folder + "/" + name;
  if (!folder.empty()) {
    std::error_code ignored;  // a folder that cannot be made is reported by the write
    std::filesystem::create_directories(folder, ignored);
  }
  // Whole or not at all: a crash or a full disk never leaves half a PDF or loses the old file.
  const std::string error = codec::write_file_atomic(path, bytes);
  if (!error.empty()) return kPdfFailed + error;
  return "PDF saved: " + path;
}

void grids_worker(Platform& io, const scroll::MosaicFactory& make_mosaic, GridsInput in) {
  GridsLink& app = *in.app;
  const std::vector<size_t> order = grid_order(in.boxes);
  const size_t n = order.size();
  // The run goes on without a bar when none can be opened; the flag limits close_bar to runs that
  // have one.
  const bool bar = app.open_bar(in.page_rect);
  (void)io.key_pressed(platform::Key::Escape);  // presses from before the run must not stop its first box
  (void)io.key_pressed(platform::Key::Enter);

  std::vector<GridShot> shots;
  std::vector<std::string> notes;
  for (size_t i = 1; i <= n; ++i) {
    const Rect& box = in.boxes[order[i - 1]];
    BoxCapture r = auto_scroll_box(io, make_mosaic, &app, box, in.cfg, in.control, grid_prefix(i, n));
    if (r.end.kind == ScrollEnd::Kind::Cancelled) {
      if (bar) app.close_bar();
      app.restore_after_cancel();
      app.emit("capture-cancelled", "null");
      return;
    }
    const std::string& note = r.end.text;
    // Two of the three stops are recognised by the wording of the box's text, so rewording those
    // messages changes whether later boxes run.
    const bool stop = note.find("mouse moved") != std::string::npos || in.control->load() == scroll::kControlFinish ||
                      note.rfind("Stopped at the", 0) == 0;
    // Comes before the stop is acted on, so a grid cut short is kept as well. Offsets count from
    // the page's corner, in 64 bits so that the subtraction cannot overflow: a box at x 600 on a
    // page at 500 gets 100.
    if (r.picture)
      shots.push_back(
          {{int32_t(int64_t(box.x) - in.page_rect.x), int32_t(int64_t(box.y) - in.page_rect.y), box.w, box.h},
           std::move(*r.picture)});
    // After the last box there is nothing left to skip, so no stop note is written.
    if (stop && i < n) {
      notes.push_back("Stopped after grid " + std::to_string(i) + " of " + std::to_string(n) + ": " +
                      (note.empty() ? std::string("Done was pressed") : note));
      break;
    }
  }
  if (bar) app.close_bar();

  // Stop notes gathered so far are dropped here; the user gets only this error.
  if (shots.empty()) {
    app.restore_windows();
    app.emit("capture-error", scroll::json_quote(kNoGridCaptured));
    return;
  }

  const std::string& form = in.cfg.grids_output;
  // The match is exact, so other spellings, even "Separate", fall to the last branch.
  if (form == "separate") {
    notes.push_back(keep_separately(app, shots));
    app.finish_capture(std::move(in.page), "grids");
  } else if (form == "pdf") {
    // These point into in.page and shots, so the PDF must be written before either is moved into
    // the results store.
    std::vector<const Picture*> pictures{&in.page};
    for (const GridShot& g : shots) pictures.push_back(&g.picture);
    notes.push_back(write_grids_pdf(pictures, app.default_save_folder(), epoch_ms()));
    for (GridShot& g : shots) app.keep_result(std::move(g.picture), "grids");
    app.finish_capture(std::move(in.page), "grids");
  } else {
    Canvas joined = form == "inplace" ? compose_in_place(in.page, shots) : compose_below(in.page, shots);
    if (joined.ok()) {
      app.finish_capture(std::move(joined.picture), "grids");
    } else {
      // Nothing captured is lost: the pictures that cannot be joined are kept one by one.
      notes.push_back(joined.error + " " + keep_separately(app, shots));
      app.finish_capture(std::move(in.page), "grids");
    }
  }
  for (const std::string& note : notes) app.emit("capture-note", scroll::json_quote(note));
}

}  // namespace tb::grids
