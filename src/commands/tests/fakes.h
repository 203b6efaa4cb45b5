// Fake subsystems for the dispatcher tests, and a fixture that wires them up.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "codec/codec.h"
#include "ipc/tests/fake_shell.h"
#include "commands/dispatcher.h"
#include "runtime/results.h"

namespace tb::commands::testing {

// The start calls do no capturing: they store their arguments in the fields for the test to read
// and return an empty string. scroll_rect, page_rect, page_size and grids_cfg stay empty until the
// matching call arrives.
struct FakeCapture : ipc::CaptureService {
  std::mutex m;
  std::vector<std::string> kinds;
  std::optional<uint32_t> delay;
  std::optional<state::ScrollCfg> scroll;
  std::optional<state::Rect> scroll_rect;
  std::vector<state::Rect> boxes;
  std::optional<state::Rect> page_rect;
  std::optional<std::pair<uint32_t, uint32_t>> page_size;
  std::optional<state::ScrollCfg> grids_cfg;
  // Stays 99 until start_scroll or start_grids overwrites it, so a test can tell "never started"
  // from a signal that was 0 at the start.
  uint8_t signal_at_start = 99;
  std::optional<std::pair<int32_t, int32_t>> pointer = std::make_pair(5, 6);

  // kinds grows with each call, while delay and scroll hold only what the latest call passed.
  std::string start_capture(ipc::Env&, const std::string& kind, std::optional<uint32_t> d,
                            std::optional<state::ScrollCfg> s) override {
    std::lock_guard<std::mutex> l(m);
    kinds.push_back(kind);
    delay = d;
    scroll = std::move(s);
    return "";
  }
  std::string start_scroll(ipc::Env&, state::CaptureSession, state::Rect r, state::ScrollSignal sig) override {
    scroll_rect = r;
    // The value is read during the call, so a later change to the signal does not alter what was
    // recorded.
    signal_at_start = sig->load();
    return "";
  }
  std::string start_grids(ipc::Env&, stitch2d::PictureRef page, state::Rect pr, std::vector<state::Rect> b,
                          state::ScrollCfg cfg, state::ScrollSignal sig) override {
    // Of the page only the width and height are kept, not the picture itself.
    page_size = std::make_pair(page->w, page->h);
    page_rect = pr;
    boxes = std::move(b);
    grids_cfg = cfg;
    signal_at_start = sig->load();
    return "";
  }
  std::optional<std::pair<int32_t, int32_t>> cursor() override { return pointer; }
  std::function<void(const std::string&)> on_await;  // stands for the capture worker meanwhile
  // The hook runs on the calling thread, so whatever it does is finished before this returns;
  // without a hook the wait ends at once.
  void await_session(const std::string& window) override {
    if (on_await) on_await(window);
  }
};

// lib_open files a picture as the library would; lib_list waits for its gate to open.
struct FakeLibrary : ipc::LibraryService {
  std::string item_id;  // empty: add_item fails
  std::mutex m;
  std::condition_variable cv;
  // One gate per lib_list call, numbered from 0 in order of arrival and guarded by m. Both
  // lib_list and open_gate grow the list, so a gate may be opened before its call has come.
  std::vector<bool> open_gates;
  int list_calls = 0;

  Added add_item(ipc::Env&, const std::filesystem::path&, stitch2d::PictureRef, const std::string&) override {
    if (item_id.empty()) return {"", "disk full"};
    return {item_id, ""};
  }
  // Takes the next number under the lock, announces the call, then blocks until its own gate
  // opens. With two calls waiting as 0 and 1, open_gate(1) lets the second answer "1" while the
  // first is still held, so a test can choose the order of the replies.
  ipc::Reply lib_list(ipc::Env&) override {
    std::unique_lock<std::mutex> l(m);
    const int mine = list_calls++;
    if (open_gates.size() <= size_t(mine)) open_gates.resize(size_t(mine) + 1, false);
    cv.notify_all();
    // The wait releases m, which lets further calls and open_gate in. The gate is looked up by
    // index on each wake, because another call may have resized the vector meanwhile.
    cv.wait(l, [&] { return bool(open_gates[size_t(mine)]); });
    return ipc::Reply::json(std::to_string(mine));
  }
  void open_gate(int i) {
    std::lock_guard<std::mutex> l(m);
    if (open_gates.size() <= size_t(i)) open_gates.resize(size_t(i) + 1, false);
    open_gates[size_t(i)] = true;
    // Gate waiters and wait_for_calls share one condition variable; waking just one thread could
    // pick one whose condition still fails.
    cv.notify_all();
  }
  // Counts calls that have entered lib_list, whether or not they have replied, so a test can be
  // sure a call is under way before it goes on.
  void wait_for_calls(int n) {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return list_calls >= n; });
  }
  ipc::Reply lib_open(ipc::Env& env, const std::string&, std::optional<bool>) override {
    auto pic = std::make_shared<const stitch2d::Picture>(stitch2d::Picture::white(3, 2));
    return ipc::Reply::json(std::to_string(runtime::file_result(env, pic)));
  }
  // Echoes the arguments as one JSON string: id "a", no name and two tags give "a|-|2". Absent
  // tags show as 99, which keeps them apart from an empty list, shown as 0. Nothing is escaped, so
  // the id and name must not contain quotes.
  ipc::Reply lib_update(ipc::Env&, const std::string& id, std::optional<std::string> name,
                        std::optional<std::vector<std::string>> tags) override {
    return ipc::Reply::json("\"" + id + "|" + name.value_or("-") + "|" + std::to_string(tags ? tags->size() : 99) +
                            "\"");
  }
  ipc::Reply lib_bin(ipc::Env&, const std::vector<std::string>&, const std::string&) override {
    return ipc::Reply::null();
  }
  ipc::Reply lib_export(ipc::Env&, const std::vector<std::string>&, const std::string&) override {
    return ipc::Reply::null();
  }
  ipc::Reply lib_inbox(ipc::Env&) override { return ipc::Reply::null(); }
  ipc::Reply lib_auto_import(ipc::Env&, std::optional<bool> on) override {
    return ipc::Reply::json(on.value_or(false) ? "true" : "false");
  }
  ipc::Reply lib_save_edited(ipc::Env&, const std::string&, const ipc::Call&) override { return ipc::Reply::null(); }
  ipc::Reply lib_save_project(ipc::Env&, const std::string&, const ipc::Call&) override { return ipc::Reply::null(); }
};

inline std::string png_of(uint32_t w, uint32_t h) {
  stitch2d::Picture p = stitch2d::Picture::white(w, h);
  // Makes the picture differ from a plain white one; the check keeps an empty picture from being
  // written to.
  if (!p.bytes.empty()) p.bytes[0] = 10;  // red of the first pixel
  codec::BytesResult r = codec::encode_png(p);
  return std::string(r.bytes.begin(), r.bytes.end());
}

// Members are destroyed in reverse order, so the dispatcher goes before the state, shell and
// services it was built with; keep it declared last. SetUp does not put capture or library into
// services: a test that needs them does so before the first d() or call.
struct DispatcherTest : ::testing::Test {
  ipc::testing::TempDir tmp;
  state::AppState state;
  ipc::testing::FakeShell shell;
  FakeCapture capture;
  FakeLibrary library;
  ipc::Services services;
  std::unique_ptr<Dispatcher> dispatcher;

  void SetUp() override {
    shell.folders[ipc::KnownFolder::Pictures] = tmp.path / "Pictures";
    shell.folders[ipc::KnownFolder::Temp] = tmp.path / "temp";
    std::filesystem::create_directories(tmp.path / "temp");
  }
  // Built on first use so tests can choose services first.
  Dispatcher& d() {
    if (!dispatcher) dispatcher = std::make_unique<Dispatcher>(state, shell, services, 4);
    return *dispatcher;
  }
  ipc::Reply call(const std::string& command, const std::string& args = "{}", std::string window = "main") {
    ipc::Request r;
    r.command = command;
    r.body = args;
    r.window = std::move(window);
    return d().call(std::move(r));
  }
  ipc::Reply call_bytes(const std::string& command, std::string bytes, std::vector<ipc::Header> headers = {}) {
    ipc::Request r;
    r.command = command;
    r.body_kind = ipc::Request::BodyKind::Bytes;
    r.body = std::move(bytes);
    r.headers = std::move(headers);
    r.window = "main";
    return d().call(std::move(r));
  }
  void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::FILE* f = std::fopen(p.c_str(), "wb");
    // A fatal assertion returns from this helper only, which is why it must return void; the
    // calling test carries on after a failure.
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  size_t stored() {
    return state.results.with([](state::ResultMap& m) { return m.size(); });
  }
};

inline ipc::Reply ok(std::string json) { return ipc::Reply::json(std::move(json)); }
inline ipc::Reply err(std::string text) { return ipc::Reply::error(std::move(text)); }

}  // namespace tb::commands::testing
