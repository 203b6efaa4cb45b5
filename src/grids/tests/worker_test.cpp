// The windowed grids run on the simulated screen, through the real results store, with a
// shell that records events: the order of events, the notes, the result forms, the PDF.
#include "grids/windowed.h"
#include "grids/worker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "ipc/tests/fake_shell.h"
#include "runtime/results.h"
#include "platform/sim/sim_platform.h"

namespace tb::grids {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ipc::testing::FakeShell;
using platform::sim::SimConfig;
using platform::sim::SimPlatform;

const Picture kDocument = platform::sim::make_test_page(400, 900, 3);

// Drives the real worker from run() and reads back what the shell and the results store received.
// Members are built in declaration order, and env refers to state and shell, so it must stay below
// both.
struct GridsRun : ::testing::Test {
  SimConfig config() {
    SimConfig c;
    c.screen_w = 400;
    c.screen_h = 300;
    c.document = kDocument;
    c.viewport = {0, 0, 400, 300};
    return c;
  }
  SimPlatform screen{config()};
  FakeShell shell;
  ipc::testing::TempDir tmp;
  state::AppState state;
  ipc::Env env = ipc::make_env(state, shell, ipc::Services{});

  // Two boxes over the two halves of the page, drawn right one first.
  void run(const std::string& form, std::vector<state::Rect> boxes = {{200, 0, 200, 300}, {0, 0, 200, 300}}) {
    // Documents points at the temporary directory, so the PDF lands in its Tamberlyn folder, where
    // pdfs() looks.
    shell.folders[ipc::KnownFolder::Documents] = tmp.path;
    capture::GridsJob job;
    job.page = std::make_shared<const Picture>(screen.grab_rect({0, 0, 400, 300}).picture);
    job.page_rect = {0, 0, 400, 300};
    job.boxes = std::move(boxes);
    job.cfg.grids_output = form;
    // The tests store to this same signal from a timed step, which is how Done and Cancel reach a
    // run in progress.
    job.signal = state.scroll_signal;
    windowed_grids_worker(scroll::make_stitcher)(env, screen, std::move(job));
  }
  // The events other than progress, with their payloads.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const FakeShell::Event& e : shell.events)
      if (e.name != "scroll-progress") out.push_back(e.name + " " + e.payload);
    return out;
  }
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (const FakeShell::Event& e : shell.events)
      if (e.name == "scroll-progress") out.push_back(e.payload);
    return out;
  }
  // Null for an id that was never stored. The count check comes first because m[id] alone would
  // add an empty entry.
  stitch2d::PictureRef result(uint32_t id) {
    return state.results.with([&](state::ResultMap& m) { return m.count(id) ? m[id] : nullptr; });
  }
  std::vector<fs::path> pdfs() {
    std::vector<fs::path> out;
    if (fs::exists(tmp.path / "Tamberlyn"))
      for (const auto& e : fs::directory_iterator(tmp.path / "Tamberlyn"))
        if (e.path().extension() == ".pdf") out.push_back(e.path());
    return out;
  }
};

// Collects what the command prints to standard output. The exit status is dropped, so a caller
// that needs it makes the command print something on success.
std::string run_text(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  return out;
}

TEST_F(GridsRun, SeparateStoresEachGridThenThePage) {
  run("separate");
  // Two grids and then the page are stored, so the page has id 3. The note comes last because the
  // worker holds its notes until the result is out.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "library-changed null",
                          "library-changed null",
                          "library-changed null",
                          "capture-ready {\"id\":3,\"w\":400,\"h\":300,\"source\":\"grids\"}",
                          "capture-note \"The page and 2 full grids are in the Dashboard.\"",
                      }));
  // Captured left to right whatever the drawing order, each the whole half of the document.
  ASSERT_TRUE(result(1) && result(2));
  // The bytes must match exactly, so a seam that is off by a single row fails here.
  EXPECT_EQ(result(1)->bytes, kDocument.crop(0, 0, 200, 900).bytes);
  EXPECT_EQ(result(2)->bytes, kDocument.crop(200, 0, 200, 900).bytes);
  const std::vector<std::string> p = progress();
  ASSERT_FALSE(p.empty());
  EXPECT_NE(p.front().find("\"msg\":\"Grid 1 of 2 \u00b7 Scrolling by itself"), std::string::npos) << p.front();
  EXPECT_NE(p.back().find("\"msg\":\"Grid 2 of 2 \u00b7 "), std::string::npos) << p.back();
  // One bar for the whole run, closed before the results.
  EXPECT_EQ(shell.calls.front(), "open bar");
  // A bar opened for each box would be closed more than once.
  EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), "close bar-0"), 1);
  EXPECT_EQ(shell.calls.back(), "restore");
  EXPECT_TRUE(pdfs().empty());
}

TEST_F(GridsRun, OneGridShotIsSaidInTheSingular) {
  run("separate", {{0, 0, 200, 300}});
  EXPECT_EQ(events().back(), "capture-note \"The page and 1 full grid are in the Dashboard.\"");
}

// The moved mouse ends the run after grid 1, whose picture is still kept. Two pictures are
// therefore stored, grid 1 as id 1 and the page as id 2, and the PDF has two pages.
TEST_F(GridsRun, PdfHasOnePagePerPictureAndTheNotesFollowTheResult) {
  screen.at(3000ms, [](SimPlatform& s) { s.user_move_pointer({5, 5}); });  // during grid 1 of 3
  run("pdf", {{0, 0, 200, 300}, {200, 0, 200, 150}, {200, 150, 200, 150}});
  const std::vector<fs::path> files = pdfs();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  // A search from the end limited to position 0 can match only at the start, so this is a prefix
  // test; the milliseconds that follow differ between runs.
  EXPECT_EQ(name.rfind("Tamberlyn grids ", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".pdf");
  const std::vector<std::string> ev = events();
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[0], "library-changed null");
  EXPECT_EQ(ev[1], "library-changed null");
  EXPECT_EQ(ev[2], "capture-ready {\"id\":2,\"w\":400,\"h\":300,\"source\":\"grids\"}");
  EXPECT_EQ(ev[3], "capture-note \"Stopped after grid 1 of 3: Stopped because the mouse moved\"");
  EXPECT_EQ(ev[4], "capture-note \"PDF saved: " + files[0].string() + "\"");

  EXPECT_EQ(run_text("qpdf --check '" + files[0].string() + "' >/dev/null 2>&1 && echo ok"), "ok\n");
  EXPECT_EQ(run_text("qpdf --show-npages '" + files[0].string() + "'"), "2\n");  // the page and grid 1
  // The page first, at 0.75 points a pixel, then the grid.
  std::ifstream in(files[0], std::ios::binary);
  std::stringstream doc;
  doc << in.rdbuf();
  const std::string d = doc.str();
  // 400 x 300 pixels at 0.75 give 300 x 225 points. The second search finds the first MediaBox of
  // whatever size, so equal positions mean that the page comes before the grid.
  const size_t first = d.find("/MediaBox [0 0 300.00 225.00]"), second = d.find("/MediaBox [0 0 ");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(second, first);
}

TEST_F(GridsRun, PdfThatCannotBeWrittenSaysSoAndKeepsTheRest) {
  // The plain file blocks create_directories, whose error is ignored, so the failure shows up in
  // the write and becomes the last note. Grid and page are stored all the same.
  std::ofstream(tmp.path / "Tamberlyn") << "a file where the folder should be";
  run("pdf", {{0, 0, 200, 300}});
  const std::vector<std::string> ev = events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[2], "capture-ready {\"id\":2,\"w\":400,\"h\":300,\"source\":\"grids\"}");
  EXPECT_EQ(ev[3].rfind("capture-note \"The PDF could not be saved: ", 0), 0u) << ev[3];
}

TEST_F(GridsRun, BelowAndInPlaceJoinTheGridsIntoOneResult) {
  run("Below");  // any other text, in any case, is "below"
  // The page's 300 rows and two grids of 900 make 2100; the other 48 come from compose_below.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "library-changed null",
                          "capture-ready {\"id\":1,\"w\":400,\"h\":2148,\"source\":\"grids\"}",
                      }));
  // Clears the recorded events so that the second run is checked alone. The results store is kept,
  // hence id 2 next.
  shell.take_events();
  run("inplace");
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "library-changed null",
                          "capture-ready {\"id\":2,\"w\":400,\"h\":900,\"source\":\"grids\"}",
                      }));
  ASSERT_TRUE(result(2));
  EXPECT_EQ(result(2)->bytes, kDocument.bytes);  // two halves side by side: the document again
}

TEST_F(GridsRun, DonePressedStopsAfterTheBoxWithANote) {
  // Grid 1 is still scrolling at 3 seconds. Done leaves the box's own text empty, so the worker
  // puts in its own words, and grid 2 is never started.
  screen.at(3000ms, [this](SimPlatform&) { state.scroll_signal->store(state::kScrollFinish); });
  run("separate");
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "library-changed null",
                          "library-changed null",
                          "capture-ready {\"id\":2,\"w\":400,\"h\":300,\"source\":\"grids\"}",
                          "capture-note \"Stopped after grid 1 of 2: Done was pressed\"",
                          "capture-note \"The page and 1 full grid are in the Dashboard.\"",
                      }));
}

TEST_F(GridsRun, EscapeEndsOnlyTheBox) {
  // Escape sets neither the finish signal nor a text that stops the run, so the loop goes on to
  // grid 2 and both pictures count.
  screen.at(3000ms, [](SimPlatform& s) { s.user_press_key(platform::Key::Escape); });
  run("separate");
  EXPECT_EQ(events().back(), "capture-note \"The page and 2 full grids are in the Dashboard.\"");
}

TEST_F(GridsRun, CancelDropsEverything) {
  // Grid 1 is captured by then but only held in memory, since storing starts after the last box.
  // That is why result 1 is missing and no library event appears.
  screen.at(15000ms, [this](SimPlatform&) { state.scroll_signal->store(state::kScrollCancel); });  // in grid 2 of 2
  run("separate");
  EXPECT_EQ(events(), (std::vector<std::string>{"capture-cancelled null"}));
  EXPECT_FALSE(result(1));
  EXPECT_EQ(shell.calls.back(), "restore after cancel");
}

TEST_F(GridsRun, NoPictureFromAnyBoxIsAnError) {
  screen.fail_grabs_from(1, platform::GrabError::CopyFailed);
  run("separate");
  // Without a grid the page is not stored either: no library event comes before the error.
  EXPECT_EQ(events(), (std::vector<std::string>{"capture-error \"" + std::string(kNoGridCaptured) + "\""}));
  EXPECT_EQ(shell.calls.back(), "restore");
}

// 1200 x 20000 would be 15000 points long at 0.75, so the scale drops by 14400 / 15000 to about
// 0.72, while 19200 gives exactly 14400 and keeps 0.75. The comparisons are exact, so even
// reordering the float operations in grids_pdf_scale can break them.
TEST(GridsPdf, ScaleKeepsTheLongerSideWithinTheLimit) {
  EXPECT_EQ(grids_pdf_scale(1000, 800) * 1000, 750.0f);
  EXPECT_EQ(grids_pdf_scale(1000, 800) * 800, 600.0f);
  EXPECT_EQ(grids_pdf_scale(1200, 20000), 0.71999997f);
  EXPECT_EQ(float(1200) * grids_pdf_scale(1200, 20000), 863.99994f);
  EXPECT_EQ(float(20000) * grids_pdf_scale(1200, 20000), 14399.999f);
  EXPECT_EQ(grids_pdf_scale(1200, 19200), 0.75f);
}

TEST(GridsPdf, WithoutAFolderTheNameAloneIsThePath) {
  ipc::testing::TempDir tmp;
  const fs::path was = fs::current_path();
  // The working directory belongs to the whole process, so it is put back before the temporary
  // folder goes away and other tests run.
  fs::current_path(tmp.path);
  const Picture p = Picture::white(4, 3);
  EXPECT_EQ(write_grids_pdf({&p}, "", 42), "PDF saved: Tamberlyn grids 42.pdf");
  EXPECT_TRUE(fs::exists(tmp.path / "Tamberlyn grids 42.pdf"));
  fs::current_path(was);
  // A missing folder is made, parents included.
  EXPECT_EQ(write_grids_pdf({&p, &p}, (tmp.path / "a" / "b").string(), 7),
            "PDF saved: " + (tmp.path / "a" / "b" / "Tamberlyn grids 7.pdf").string());
}

}  // namespace
}  // namespace tb::grids
