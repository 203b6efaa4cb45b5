/*
 * Connects a grids run to the application. The factory returns a worker that turns a capture job
 * into the run's own input and calls grids_worker, which returns only when the run is over. What
 * the run reports goes through Link, which passes events and window changes to the shell, the bar
 * to its own BarWindow and pictures to the results store.
 */
#include "grids/windowed.h"

#include "capture/bar.h"
#include "grids/worker.h"
#include "runtime/library_paths.h"
#include "runtime/results.h"

namespace tb::grids {

namespace {

Rect to_platform(const state::Rect& r) { return {r.x, r.y, r.w, r.h}; }

class Link final : public GridsLink {
 public:
  Link(ipc::Env& env, Platform& screen) : env_(env), bar_(env.shell, screen) {}
  void emit(const std::string& name, const std::string& payload) override { env_.shell.emit_all(name, payload); }
  bool open_bar(const Rect& rect) override { return bar_.open(rect); }
  void close_bar() override { bar_.close(); }
  void finish_capture(Picture picture, const std::string& source) override {
    runtime::finish_capture(env_, std::move(picture), source);
  }
  void restore_windows() override { env_.shell.restore_windows(); }
  void restore_after_cancel() override { env_.shell.restore_after_cancel(); }
  void keep_result(Picture picture, const std::string& source) override {
    (void)runtime::keep_result(env_, std::move(picture), source);
  }
  std::string default_save_folder() override { return runtime::default_save_folder(env_.shell); }

 private:
  ipc::Env& env_;
  capture::BarWindow bar_;
};

}  // namespace

capture::GridsWorker windowed_grids_worker(scroll::MosaicFactory make_mosaic) {
  return [make_mosaic = std::move(make_mosaic)](ipc::Env& env, Platform& screen, capture::GridsJob job) {
    // Lives on this call's stack: in.app is a plain pointer to it, valid because grids_worker
    // finishes before the lambda returns.
    Link link(env, screen);
    GridsInput in;
    in.app = &link;
    // A job without a page runs with an empty picture.
    in.page = job.page ? *job.page : Picture{};
    job.page.reset();  // the run keeps its own copy; the frozen screen's part goes with the job
    in.page_rect = to_platform(job.page_rect);
    for (const state::Rect& b : job.boxes) in.boxes.push_back(to_platform(b));
    in.cfg = std::move(job.cfg);
    in.control = std::move(job.signal);
    grids_worker(screen, make_mosaic, std::move(in));
  };
}

}  // namespace tb::grids
