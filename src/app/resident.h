// The program's resident presence: the small floating icon ("mini") with its settings file, the
// tray icon, and the one menu handler both of their menus use.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/setup.h"
#include "ipc/reply.h"
#include "mini/mini_cfg.h"
#include "platform/gtk/resident.h"
#include "platform/gtk/shell.h"

namespace tb::app {

// The window-system calls the resident pieces make; the real ones unless a test replaces them.
struct ResidentUi {
  std::function<std::optional<double>(gtk::App&, const std::string&)> window_scale = gtk::window_scale;
  std::function<void(gtk::App&, const std::string&, int32_t)> shape_round = gtk::shape_round;
  std::function<void(gtk::App&, const std::string&, int32_t, int32_t)> move_window = gtk::move_window;
  std::function<void(gtk::App&, const std::string&)> no_focus_on_map = gtk::no_focus_on_map;
  std::function<gtk::Screens(gtk::App&)> list_screens = gtk::list_screens;
  std::function<void(gtk::App&, const std::string&, std::function<void(int32_t, int32_t)>)> on_window_moves_ended =
      gtk::on_window_moves_ended;
  std::function<void(std::function<void(const std::string&)>)> set_menu_handler = gtk::set_menu_handler;
  std::function<std::string(gtk::App&, const std::string&, const gtk::MenuSpec&)> popup_menu = gtk::popup_menu;
  std::function<std::string(gtk::App&, const gtk::TraySpec&)> create_tray = gtk::create_tray;
  std::function<bool(const std::string&, const gtk::MenuSpec&)> set_tray_menu = gtk::set_tray_menu;
};

class Resident {
 public:
  // restore: brings the small icon (as its settings say) and the main window back.
  Resident(mini::MiniStore& store, std::function<void()> restore, ResidentUi ui = {})
      : store_(store), restore_(std::move(restore)), ui_(std::move(ui)) {}
  ~Resident() {
    if (position_thread_.joinable()) position_thread_.join();
  }
  Resident(const Resident&) = delete;
  Resident& operator=(const Resident&) = delete;

  // Once, on the loop thread, before the setup step: the menu handler is in place from here
  // on, whether or not a tray icon can be made.
  void attach(gtk::App& app);
  // The setup step's hooks: the settings file, the small icon window and the tray icon.
  SetupHooks setup_hooks();

  ipc::Reply mini_get();
  ipc::Reply mini_set(std::optional<bool> shown, std::optional<bool> start_small);
  ipc::Reply mini_menu(const std::string& calling_label);

  // Saves `shown`, shows or hides the icon, rebuilds the tray menu and tells every page.
  void apply_mini_cfg(bool shown);
  // A chosen entry of the tray menu or of its copy on the small icon (loop thread).
  void on_menu(const std::string& id);

 private:
  std::string create_mini(gtk::App& app);
  std::string create_tray(gtk::App& app);
  // Remembers where the small icon was left, on a thread of its own: the file is written
  // durably (two flushes to disk), which the event loop must not wait for.
  void save_position(int32_t x, int32_t y);

  mini::MiniStore& store_;
  std::function<void()> restore_;
  ResidentUi ui_;
  std::atomic<gtk::App*> app_{nullptr};
  std::mutex position_mu_;
  std::optional<std::pair<int32_t, int32_t>> position_;  // not yet written
  bool position_writer_ = false;                         // a writer thread runs
  std::thread position_thread_;                          // the last writer, joined before the next
};

}  // namespace tb::app
