/*
 * Builds the small icon window and the tray icon, and carries out what their menu and the pages
 * ask for. The settings store holds the state they share: a change is saved there first, then the
 * window, the tray menu and the pages are brought into line. attach has to come first, since
 * without the application pointer apply_mini_cfg only saves and mini_menu answers with an error.
 * Places of the moved icon reach the same store by another path, a one-place slot emptied by a
 * writer thread.
 */
#include "app/resident.h"

#include <system_error>
#include <thread>
#include <utility>

#include "json/json.h"
#include "mini/placement.h"
#include "mini/tray_menu.h"

namespace tb::app {

namespace {

constexpr const char* kMiniLabel = "mini";
constexpr const char* kMiniTitle = "Tamberlyn";
constexpr const char* kMiniScript = "window.__ZEPHRAN_VIEW = 'mini';";

// A kind that is neither Separator nor Check becomes a plain Item, so a kind added to
// mini::MenuEntry needs its own case here.
gtk::MenuSpec to_gtk(const mini::Menu& menu) {
  gtk::MenuSpec out;
  for (const mini::MenuEntry& e : menu) {
    gtk::MenuItemSpec::Kind k = e.kind == mini::MenuEntry::Kind::Separator ? gtk::MenuItemSpec::Kind::Separator
                                : e.kind == mini::MenuEntry::Kind::Check   ? gtk::MenuItemSpec::Kind::Check
                                                                           : gtk::MenuItemSpec::Kind::Item;
    out.push_back({k, e.id, e.text, e.checked});
  }
  return out;
}

mini::Monitor to_mini(const gtk::MonitorInfo& m) { return {m.x, m.y, m.width, m.height, m.scale}; }

}  // namespace

void Resident::attach(gtk::App& app) {
  // Stored before the handler is set, so that a menu choice finds the application in on_menu.
  app_.store(&app);
  ui_.set_menu_handler([this](const std::string& id) { on_menu(id); });
}

SetupHooks Resident::setup_hooks() {
  // The hooks capture this, so they must not be called after the Resident is gone.
  SetupHooks h;
  h.load_mini = [this] {
    mini::MiniCfg c = store_.load();
    return MiniStart{c.shown, c.start_small, c.seen};
  };
  h.save_mini = [this](const MiniStart& m) {
    // Only these fields are assigned; x and y belong to save_position.
    store_.update([&](mini::MiniCfg& c) {
      c.shown = m.shown;
      c.start_small = m.start_small;
      c.seen = m.seen;
    });
  };
  h.create_mini = [this](gtk::App& app) { return create_mini(app); };
  h.create_tray = [this](gtk::App& app) { return create_tray(app); };
  return h;
}

std::string Resident::create_mini(gtk::App& app) {
  gtk::ViewSpec spec;
  spec.label = kMiniLabel;
  spec.title = kMiniTitle;
  spec.init_script = kMiniScript;
  spec.size = std::make_pair(mini::kMiniSize, mini::kMiniSize);
  spec.transparent = true;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  // Opened hidden, because focus, shape and place are set below before the icon may show.
  spec.decorations = spec.resizable = spec.shadow = spec.visible = false;
  if (std::string err = app.open_window(spec); !err.empty()) return err;
  ui_.no_focus_on_map(app, kMiniLabel);
  // The round shape follows the scale at creation and is not redone on another monitor.
  ui_.shape_round(app, kMiniLabel, mini::mini_diameter(ui_.window_scale(app, kMiniLabel)));
  mini::MiniCfg cfg = store_.load();
  gtk::Screens screens = ui_.list_screens(app);
  std::vector<mini::Monitor> monitors;
  for (const gtk::MonitorInfo& m : screens.monitors) monitors.push_back(to_mini(m));
  std::optional<mini::Monitor> primary;
  if (screens.primary) primary = to_mini(*screens.primary);
  mini::Point at = mini::mini_placement(cfg, monitors, primary);
  ui_.move_window(app, kMiniLabel, at.x, at.y);
  ui_.on_window_moves_ended(app, kMiniLabel, [this](int32_t x, int32_t y) { save_position(x, y); });
  if (cfg.shown) app.show(kMiniLabel);
  return {};
}

// While one place is being written, newer ones replace each other in position_: if B and C arrive
// during the write of A, the file gets A, then C.
void Resident::save_position(int32_t x, int32_t y) {
  {
    std::lock_guard lock(position_mu_);
    position_ = std::make_pair(x, y);
    if (position_writer_) return;  // the running writer takes the newest place next
    position_writer_ = true;
  }
  auto write_latest = [this] {
    for (;;) {
      std::optional<std::pair<int32_t, int32_t>> at;
      {
        std::lock_guard lock(position_mu_);
        at = std::exchange(position_, std::nullopt);
        // The empty check and the clearing of the flag share one lock. Otherwise a place stored
        // between them would see a running writer, return, and stay unwritten.
        if (!at) {
          position_writer_ = false;
          return;
        }
      }
      // Written with position_mu_ released, so a new place can be stored during the disk write.
      store_.update([&](mini::MiniCfg& c) {
        c.x = at->first;
        c.y = at->second;
      });
    }
  };
  // The last writer has given up its turn, so it has ended or is about to.
  if (position_thread_.joinable()) position_thread_.join();
  try {
    // position_writer_ is already true here. If no thread starts, the direct call below also
    // clears the flag, without which later places would only be stored.
    position_thread_ = std::thread(write_latest);
  } catch (const std::system_error&) {
    write_latest();  // no thread to spare: written here, late rather than never
  }
}

std::string Resident::create_tray(gtk::App& app) {
  gtk::TraySpec spec;
  spec.id = mini::kTrayId;
  spec.tooltip = mini::kTrayTooltip;
  spec.menu = to_gtk(mini::build_tray_menu(store_.load()));
  spec.on_left_click = restore_;
  spec.on_middle_click = restore_;
  return ui_.create_tray(app, spec);
}

ipc::Reply Resident::mini_get() { return ipc::Reply::json(mini::mini_cfg_to_json(store_.load())); }

// An absent argument leaves its setting alone. start_small is saved first, so the reply and the
// tray menu rebuilt by apply_mini_cfg come from settings that hold both.
ipc::Reply Resident::mini_set(std::optional<bool> shown, std::optional<bool> start_small) {
  if (start_small) store_.update([&](mini::MiniCfg& c) { c.start_small = *start_small; });
  if (shown) apply_mini_cfg(*shown);
  return mini_get();
}

ipc::Reply Resident::mini_menu(const std::string& calling_label) {
  gtk::App* app = app_.load();
  if (!app) return ipc::Reply::error("the application is not running");
  // Built from the store at each opening, so unlike the tray's menu this one needs no rebuilding
  // after a change.
  std::string err = ui_.popup_menu(*app, calling_label, to_gtk(mini::build_tray_menu(store_.load())));
  return err.empty() ? ipc::Reply::null() : ipc::Reply::error(err);
}

void Resident::apply_mini_cfg(bool shown) {
  mini::MiniCfg cfg = store_.update([&](mini::MiniCfg& c) { c.shown = shown; });
  gtk::App* app = app_.load();
  if (!app) return;
  if (app->has_window(kMiniLabel)) {
    if (shown)
      app->show(kMiniLabel);
    else
      app->hide(kMiniLabel);
  }
  ui_.set_tray_menu(mini::kTrayId, to_gtk(mini::build_tray_menu(cfg)));
  app->emit_all("mini-changed", shown ? "true" : "false");
}

void Resident::on_menu(const std::string& id) {
  mini::MenuAction a = mini::tray_menu_action(id);
  gtk::App* app = app_.load();
  switch (a.kind) {
    case mini::MenuAction::Kind::None: return;
    case mini::MenuAction::Kind::Open:
      if (restore_) restore_();
      return;
    case mini::MenuAction::Kind::Quit:
      if (app) app->quit(0);
      return;
    // Toggles the saved setting, not the window's state: a stored true becomes false.
    case mini::MenuAction::Kind::ToggleMini: apply_mini_cfg(!store_.load().shown); return;
    case mini::MenuAction::Kind::Capture: {
      std::string payload;
      json::write_string(payload, a.capture);
      if (app) app->emit_to("main", "menu-capture", payload);
      return;
    }
  }
}

}  // namespace tb::app
