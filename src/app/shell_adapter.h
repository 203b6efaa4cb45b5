// The command surface's view of the window system, on the GTK shell.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "app/resident.h"
#include "app/setup.h"
#include "state/state.h"
#include "ipc/shell.h"
#include "platform/gtk/shell.h"

namespace tb::app {

class ShellAdapter final : public ipc::Shell {
 public:
  ShellAdapter(state::AppState& state, std::function<MiniStart()> load_mini);

  // Set once the shell runs (its setup step); until then window operations are skipped.
  void attach(gtk::App& app) { app_.store(&app); }
  // The small icon's commands go here once set; before, they answer that the icon is missing.
  void set_resident(Resident* resident) { resident_.store(resident); }

  void emit_all(std::string_view event, const std::string& payload_json) override;
  void emit_to(std::string_view label, std::string_view event, const std::string& payload_json) override;
  void close_window(const std::string& label) override;
  void set_window_rect(const std::string& label, const state::Rect& r) override;
  void exclude_from_capture(const std::string& label) override;
  void hide_window(const std::string& label) override;
  void show_window(const std::string& label) override;
  bool unmap_now(const std::string& label) override;
  bool has_window(const std::string& label) override;
  bool page_answers(const std::string& label, std::chrono::milliseconds within) override;
  bool is_covered(const std::string& label) override;
  std::optional<state::Rect> window_rect(const std::string& label) override;
  std::optional<double> scale_factor(const std::string& label) override;
  void restore_windows() override;
  void set_mini_visible(bool visible) override;
  void hide_for_capture() override;
  void restore_after_cancel() override;
  ViewWindow open_view_window(const std::string& kind, const std::string& title) override;
  void cover_window(const std::string& label, const stitch2d::PictureRef& picture, ipc::Tint tint) override;
  std::optional<uint64_t> staged_window(const std::string& label) override;
  bool cover_window_held(const std::string& label, ipc::ServerPicture picture, ipc::Tint tint,
                         std::function<void()> released) override;
  std::optional<std::filesystem::path> known_folder(ipc::KnownFolder which) override;
  std::string set_clipboard_image(const stitch2d::Picture& picture) override;
  bool take_save_choice(const std::string& path) override;
  void open_keyboard_settings() override;
  void notify(const std::string& text) override;
  void hide_tooltip(const std::string& label) override;
  Dropped take_drop(uint64_t id) override;
  ipc::Reply mini_get() override;
  ipc::Reply mini_set(std::optional<bool> shown, std::optional<bool> start_small) override;
  ipc::Reply mini_menu(const std::string& calling_label) override;

 private:
  // The windows a capture took off the screen, kept until that capture ends.
  struct ShownBefore {
    bool main = false;
    bool mini = false;
  };
  std::optional<ShownBefore> take_shown_before();

  state::AppState& state_;
  std::mutex shown_mutex_;
  std::optional<ShownBefore> shown_before_;
  std::function<MiniStart()> load_mini_;
  std::atomic<gtk::App*> app_{nullptr};
  std::atomic<Resident*> resident_{nullptr};
};

// The init script of a view window of that kind.
std::string view_init_script(const std::string& kind);

}  // namespace tb::app
