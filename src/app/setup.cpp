#include "app/setup.h"

#include "app/cli.h"

namespace tb::app {

bool main_starts_hidden(bool seen_before, bool start_small, bool shown) { return seen_before && start_small && shown; }

void setup_app(gtk::App& app, const SetupHooks& hooks) {
  // Without the small icon's settings every start behaves as the first: the main window
  // shows, so the program is never left without a visible window.
  bool seen_before = false;
  MiniStart mini;
  if (hooks.load_mini) {
    mini = hooks.load_mini();
    seen_before = mini.seen;
    MiniStart marked = mini;
    marked.seen = true;
    if (hooks.save_mini) hooks.save_mini(marked);
  }
  if (hooks.create_mini) {
    if (std::string e = hooks.create_mini(app); !e.empty()) err_line("small icon: " + e);
  }
  if (hooks.create_tray) {
    if (std::string e = hooks.create_tray(app); !e.empty()) err_line("tray icon: " + e);
  }
  // The hidden small icon would leave nothing on screen when it is not in this build.
  bool small_icon_exists = hooks.create_mini && app.has_window("mini");
  if (main_starts_hidden(seen_before, mini.start_small, mini.shown) && small_icon_exists) return;
  app.show("main");
  app.focus("main");
}

void on_main_close_requested(gtk::App& app) {
  app.hide("main");
  app.emit_all("main-hidden", "null");
}

}  // namespace tb::app
