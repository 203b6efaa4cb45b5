// The setup step: the program's standing user interface once the event loop is ready.
// The small icon and the tray come through hooks that their own code fills; an empty
// hook means that part is not in this build.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/gtk/shell.h"

namespace tb::app {

// What setup needs of the small icon's settings file.
struct MiniStart {
  bool shown = true;
  bool start_small = true;
  bool seen = false;
};

struct SetupHooks {
  // Reads the settings (defaults on any problem); marks them seen and writes them back.
  std::function<MiniStart()> load_mini;
  std::function<void(const MiniStart&)> save_mini;
  // Create the small icon window, place and show it as its settings say, and the tray
  // icon with its menu. Each answers an error text, empty on success.
  std::function<std::string(gtk::App&)> create_mini;
  std::function<std::string(gtk::App&)> create_tray;
};

// The start-small rule: the main window stays hidden only on a start after the first
// when the user wants to start as the small icon and the icon is shown.
bool main_starts_hidden(bool seen_before, bool start_small, bool shown);

// Runs once on the loop thread; never fails (failures go to stderr or are ignored).
void setup_app(gtk::App& app, const SetupHooks& hooks);

// The main window's close request: hide it and tell every page.
void on_main_close_requested(gtk::App& app);

}  // namespace tb::app
