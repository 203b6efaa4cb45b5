#include "app/shell_adapter.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "config/config.h"
#include "platform/gtk/notify.h"
#include "runtime/known_folders.h"

namespace tb::app {

namespace {

constexpr const char* kNoSmallIcon = "the small icon is not available";
// The radius of the bar page's rounded row (bar.css), in logical pixels.
constexpr int kBarCornerRadius = 16;

// View kinds are our own constants; anything else would end up inside a script.
bool safe_kind(const std::string& kind) {
  if (kind.empty()) return false;
  for (char c : kind)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

std::string view_init_script(const std::string& kind) { return "window.__ZEPHRAN_VIEW = '" + kind + "';"; }

ShellAdapter::ShellAdapter(state::AppState& state, std::function<MiniStart()> load_mini)
    : state_(state), load_mini_(std::move(load_mini)) {}

void ShellAdapter::emit_all(std::string_view event, const std::string& payload_json) {
  if (gtk::App* a = app_.load()) a->emit_all(std::string(event), payload_json);
}

void ShellAdapter::emit_to(std::string_view label, std::string_view event, const std::string& payload_json) {
  if (gtk::App* a = app_.load()) a->emit_to(std::string(label), std::string(event), payload_json);
}

void ShellAdapter::close_window(const std::string& label) {
  gtk::App* a = app_.load();
  if (!a) return;
  // Whoever asks (a selection command sent from the main window's page, say), the main
  // window is only ever hidden: the program has no other way to bring its page back.
  if (label == "main") return on_main_close_requested(*a);
  a->close(label);
}

void ShellAdapter::set_window_rect(const std::string& label, const state::Rect& r) {
  if (gtk::App* a = app_.load()) a->set_rect(label, gtk::Rect{r.x, r.y, r.w, r.h});
}

void ShellAdapter::exclude_from_capture(const std::string&) {
  // X11 has no capture exclusion; the screen grabs leave the program's own windows out
  // of the window list instead.
}

void ShellAdapter::hide_window(const std::string& label) {
  if (gtk::App* a = app_.load()) a->hide(label);
}

void ShellAdapter::show_window(const std::string& label) {
  if (gtk::App* a = app_.load()) a->show(label);
}

bool ShellAdapter::unmap_now(const std::string& label) {
  gtk::App* a = app_.load();
  return a && a->unmap_now(label);
}

bool ShellAdapter::has_window(const std::string& label) {
  gtk::App* a = app_.load();
  return a && a->has_window(label);
}

bool ShellAdapter::page_answers(const std::string& label, std::chrono::milliseconds within) {
  gtk::App* a = app_.load();
  return a && a->page_answers(label, int(std::min<int64_t>(within.count(), 600000)));
}

bool ShellAdapter::is_covered(const std::string& label) {
  gtk::App* a = app_.load();
  return a && a->is_covered(label);
}

std::optional<state::Rect> ShellAdapter::window_rect(const std::string& label) {
  gtk::App* a = app_.load();
  if (!a) return std::nullopt;
  std::optional<gtk::Rect> r = a->window_rect(label);
  if (!r) return std::nullopt;
  return state::Rect{r->x, r->y, r->w, r->h};
}

std::optional<double> ShellAdapter::scale_factor(const std::string& label) {
  gtk::App* a = app_.load();
  if (!a) return std::nullopt;
  std::optional<int> s = a->scale_factor(label);
  if (!s) return std::nullopt;
  return double(*s);
}

void ShellAdapter::set_mini_visible(bool visible) {
  gtk::App* a = app_.load();
  if (!a || !a->has_window("mini")) return;
  if (!visible) {
    a->hide("mini");
    return;
  }
  MiniStart cfg = load_mini_ ? load_mini_() : MiniStart{};
  if (cfg.shown) a->show("mini");
}

std::optional<ShellAdapter::ShownBefore> ShellAdapter::take_shown_before() {
  std::lock_guard lock(shown_mutex_);
  return std::exchange(shown_before_, std::nullopt);
}

void ShellAdapter::hide_for_capture() {
  ShownBefore shown;
  if (gtk::App* a = app_.load()) {
    shown.main = a->is_visible("main");
    shown.mini = a->is_visible("mini");
  }
  {
    std::lock_guard lock(shown_mutex_);
    shown_before_ = shown;
  }
  ipc::Shell::hide_for_capture();
}

void ShellAdapter::restore_after_cancel() {
  const std::optional<ShownBefore> shown = take_shown_before();
  if (!shown) return restore_windows();
  if (shown->mini) set_mini_visible(true);
  gtk::App* a = app_.load();
  if (!shown->main || !a || !a->has_window("main")) return;
  a->unminimize("main");
  a->show("main");
  a->focus("main");
}

void ShellAdapter::restore_windows() {
  take_shown_before();  // the capture that hid the windows has ended
  set_mini_visible(true);
  gtk::App* a = app_.load();
  if (!a || !a->has_window("main")) return;
  a->unminimize("main");
  a->show("main");
  a->focus("main");
}

ipc::Shell::ViewWindow ShellAdapter::open_view_window(const std::string& kind, const std::string& title) {
  if (!safe_kind(kind)) return {"", "invalid view kind: " + kind};
  gtk::App* a = app_.load();
  if (!a) return {"", "the application is not running"};
  gtk::ViewSpec spec;
  spec.label = kind + "-" + std::to_string(state_.new_view_id());
  spec.title = title;
  spec.init_script = view_init_script(kind);
  // The overlay must get the keys (Esc, Enter) even where no window manager focuses it.
  spec.grab_keyboard = kind == "overlay";
  // Neither may be moved by a window manager: the bar stays exactly where it is placed while
  // it is taken off the screen for grabs, and the overlay waits off the screen, its page drawn
  // ahead, until it shows (a window manager would bring a managed window onto the screen).
  spec.popup = kind == "bar" || kind == "overlay";
  spec.staged = kind == "overlay";
  if (kind == "bar") {
    // The bar's page is a rounded row on a clear background: an RGBA window shows the corners
    // clear under a compositor, and the cut shape does so without one.
    spec.transparent = true;
    spec.corner_radius = kBarCornerRadius;
  }
  std::string err = a->open_window(spec);
  if (!err.empty()) return {"", err};
  return {spec.label, ""};
}

void ShellAdapter::cover_window(const std::string& label, const stitch2d::PictureRef& picture, ipc::Tint tint) {
  gtk::App* a = app_.load();
  if (!a || !picture) return;
  a->cover(label, gtk::Pixels{picture->w, picture->h, picture->bytes.data(), picture},
           gtk::Tint{tint.r, tint.g, tint.b, tint.a});
}

std::optional<uint64_t> ShellAdapter::staged_window(const std::string& label) {
  gtk::App* a = app_.load();
  const uint64_t id = a ? a->staged_window_id(label) : 0;
  if (!id) return std::nullopt;
  return id;
}

bool ShellAdapter::cover_window_held(const std::string& label, ipc::ServerPicture picture, ipc::Tint tint,
                                     std::function<void()> released) {
  gtk::App* a = app_.load();
  if (!a || !picture.id || !picture.w || !picture.h) return false;
  return a->cover_from_pixmap(label, picture.id, picture.w, picture.h, gtk::Tint{tint.r, tint.g, tint.b, tint.a},
                              std::move(released));
}

std::optional<std::filesystem::path> ShellAdapter::known_folder(ipc::KnownFolder which) {
  return runtime::xdg_known_folder(which, config::kIdentifier);
}

std::string ShellAdapter::set_clipboard_image(const stitch2d::Picture& picture) {
  gtk::App* a = app_.load();
  if (!a) return "the application is not running";
  return a->set_clipboard_rgba(picture.w, picture.h, picture.bytes.data());
}

bool ShellAdapter::take_save_choice(const std::string& path) { return gtk::take_save_choice(path); }

void ShellAdapter::open_keyboard_settings() { gtk::spawn_keyboard_settings(); }

void ShellAdapter::hide_tooltip(const std::string& label) {
  if (gtk::App* a = app_.load()) a->hide_tooltip(label);
}

void ShellAdapter::notify(const std::string& text) {
  const std::string product(config::kProductName);
  gtk::send_notification(product, product, text);
}

ipc::Reply ShellAdapter::mini_get() {
  Resident* r = resident_.load();
  return r ? r->mini_get() : ipc::Reply::error(kNoSmallIcon);
}
ipc::Reply ShellAdapter::mini_set(std::optional<bool> shown, std::optional<bool> start_small) {
  Resident* r = resident_.load();
  return r ? r->mini_set(shown, start_small) : ipc::Reply::error(kNoSmallIcon);
}
ipc::Reply ShellAdapter::mini_menu(const std::string& calling_label) {
  Resident* r = resident_.load();
  return r ? r->mini_menu(calling_label) : ipc::Reply::error(kNoSmallIcon);
}

ipc::Shell::Dropped ShellAdapter::take_drop(uint64_t id) {
  gtk::DroppedPicture d = gtk::take_dropped_picture(id);
  return {std::move(d.bytes), std::move(d.error)};
}

}  // namespace tb::app
