// A Shell that records what the bodies asked of it, with known folders in a temp folder.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ipc/shell.h"

namespace tb::ipc::testing {

// Worker threads may call the shell while a test runs, so events, calls, drops and save choices
// are reached under the mutex. The folders and clipboard fields are used without it: set them
// before starting threads and read them after those have finished.
struct FakeShell : Shell {
  struct Event {
    std::string target;  // "*" for every window
    std::string name;
    std::string payload;
    // Lets a test compare a whole list of events with the expected one.
    friend bool operator==(const Event&, const Event&) = default;
  };

  // Not recursive: a method that holds it must not call record, which locks it again.
  std::mutex mutex;
  std::vector<Event> events;
  // Kept apart from events, so the order between an event and a window call is not recorded.
  std::vector<std::string> calls;  // window operations, e.g. "close overlay-0", "restore"
  std::map<KnownFolder, std::filesystem::path> folders;
  std::string clipboard_error;
  // A multiset, so a path inserted twice can be taken twice.
  std::multiset<std::string> save_choices;  // what the save dialog "answered"
  // Size of the last picture accepted; stays none while clipboard_error is set.
  std::optional<std::pair<uint32_t, uint32_t>> clipboard_size;
  std::map<uint64_t, Dropped> drops;  // kept drops, each taken once

  void emit_all(std::string_view event, const std::string& payload) override {
    std::lock_guard<std::mutex> l(mutex);
    events.push_back({"*", std::string(event), payload});
  }
  void emit_to(std::string_view label, std::string_view event, const std::string& payload) override {
    std::lock_guard<std::mutex> l(mutex);
    events.push_back({std::string(label), std::string(event), payload});
  }
  void record(std::string s) {
    std::lock_guard<std::mutex> l(mutex);
    calls.push_back(std::move(s));
  }
  void close_window(const std::string& label) override { record("close " + label); }
  void set_window_rect(const std::string& label, const state::Rect& r) override {
    // For example "place overlay-0 10,20,300,200": x, y, w, h.
    record("place " + label + " " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
           std::to_string(r.h));
  }
  void exclude_from_capture(const std::string& label) override { record("exclude " + label); }
  void hide_window(const std::string& label) override { record("hide " + label); }
  void show_window(const std::string& label) override { record("show " + label); }
  bool unmap_now(const std::string& label) override {
    record("unmap " + label);
    // Reports that the window was not shown, so callers take that branch.
    return false;
  }
  // The base page_answers relies on this, so every page counts as answering at once.
  bool has_window(const std::string&) override { return true; }
  std::optional<state::Rect> window_rect(const std::string&) override { return std::nullopt; }
  std::optional<double> scale_factor(const std::string&) override { return std::nullopt; }
  void restore_windows() override { record("restore"); }
  void hide_tooltip(const std::string& label) override { record("tooltip " + label); }
  // Overridden so that it is logged under its own name; the base version would call
  // restore_windows and show up as "restore".
  void restore_after_cancel() override { record("restore after cancel"); }
  // hide_for_capture is inherited, so it shows up as "mini hide" followed by "hide main".
  void set_mini_visible(bool v) override { record(v ? "mini show" : "mini hide"); }
  ViewWindow open_view_window(const std::string& kind, const std::string&) override {
    record("open " + kind);
    // The number is fixed: two windows of kind "bar" both get the label "bar-0".
    return {kind + "-0", ""};
  }
  std::optional<std::filesystem::path> known_folder(KnownFolder which) override {
    auto it = folders.find(which);
    if (it == folders.end()) return std::nullopt;
    return it->second;
  }
  std::string set_clipboard_image(const stitch2d::Picture& p) override {
    if (clipboard_error.empty()) clipboard_size = std::make_pair(p.w, p.h);
    return clipboard_error;
  }
  Dropped take_drop(uint64_t id) override {
    std::lock_guard<std::mutex> l(mutex);
    auto it = drops.find(id);
    if (it == drops.end()) return {{}, "the dropped picture is no longer here: drop it again"};
    // Moved out before the erase destroys the entry; a second take of the same id gets the message
    // above.
    Dropped d = std::move(it->second);
    drops.erase(it);
    return d;
  }
  bool take_save_choice(const std::string& path) override {
    std::lock_guard<std::mutex> l(mutex);
    auto it = save_choices.find(path);
    if (it == save_choices.end()) return false;
    // Erasing by iterator removes one entry; erasing by path would drop every equal answer.
    save_choices.erase(it);
    return true;
  }
  void open_keyboard_settings() override { record("keyboard settings"); }
  Reply mini_get() override { return Reply::json("{\"shown\":true}"); }
  Reply mini_set(std::optional<bool> shown, std::optional<bool> small) override {
    // One character per argument, "-" when absent: shown = true without small gives "mini_set 1-".
    record(std::string("mini_set ") + (shown ? (*shown ? "1" : "0") : "-") + (small ? (*small ? "1" : "0") : "-"));
    return Reply::json("{}");
  }
  Reply mini_menu(const std::string& label) override {
    record("mini_menu " + label);
    return Reply::null();
  }

  std::vector<Event> take_events() {
    std::lock_guard<std::mutex> l(mutex);
    // Hands over the list and leaves an empty one, so the next call returns only what came after
    // this one.
    return std::exchange(events, {});
  }
  std::vector<std::string> take_calls() {
    std::lock_guard<std::mutex> l(mutex);
    return std::exchange(calls, {});
  }
};

// A fresh temporary folder removed at the end of the test.
struct TempDir {
  std::filesystem::path path;
  // The folder exists once this returns; if it cannot be created, the constructor throws.
  TempDir();
  ~TempDir();
};

}  // namespace tb::ipc::testing
