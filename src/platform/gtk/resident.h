// The program's resident pieces on GTK/X11: the round small window's shape and placement,
// monitors, window moves, native menus popped up at the pointer and the tray icon.
// No GTK type appears here. Every function may be called from any thread; those that answer
// something wait for the loop, so never call them from another thread the loop waits on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/shell.h"

namespace tb::gtk {

struct MenuItemSpec {
  enum class Kind { Item, Separator, Check };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool checked = false;
};
using MenuSpec = std::vector<MenuItemSpec>;

struct MonitorInfo {
  int32_t x = 0, y = 0, width = 0, height = 0;  // physical pixels
  double scale = 1.0;
};
struct Screens {
  std::vector<MonitorInfo> monitors;
  std::optional<MonitorInfo> primary;
};

// Physical pixels per logical pixel of the window, when it exists.
std::optional<double> window_scale(App& app, const std::string& label);
// Cuts the window to the circle of diameter d inscribed at its top-left corner (X Shape, physical
// pixels); the window's own size clips it further.
void shape_round(App& app, const std::string& label, int32_t diameter);
// Moves the window's top-left corner to a physical position.
void move_window(App& app, const std::string& label, int32_t x, int32_t y);
// The window takes no focus when it is first shown.
void no_focus_on_map(App& app, const std::string& label);
Screens list_screens(App& app);
// Calls `ended` (loop thread) with the window's physical top-left once it has moved and no mouse
// button is held: once at the end of each drag, not at each of its steps.
void on_window_moves_ended(App& app, const std::string& label, std::function<void(int32_t x, int32_t y)> ended);

// Where the choices of every menu made here go (loop thread): the entry's id. Without a handler
// the choices are dropped.
void set_menu_handler(std::function<void(const std::string& id)> handler);
// Pops the menu up as a context menu of the window at the pointer. Answers an error text or "".
std::string popup_menu(App& app, const std::string& label, const MenuSpec& menu);

struct TraySpec {
  std::string id;       // the item's id, and the name of the icon file handed to a StatusNotifier host
  std::string tooltip;  // the tooltip, and the item's title on a StatusNotifier host
  MenuSpec menu;
  // A left click (StatusNotifier: Activate), a middle click (SecondaryActivate); the menu opens
  // on a right click (the host shows the exported menu, or asks for ContextMenu).
  std::function<void()> on_left_click;
  std::function<void()> on_middle_click;
};
// The tray icon: a StatusNotifierItem of our own on the session bus, with the menu exported
// through dbusmenu, shown while a StatusNotifier host runs; an XEmbed icon stands in where none
// does (no bus, no watcher, or a watcher without a host) and goes when one comes. Answers an
// error text or "".
std::string create_tray(App& app, const TraySpec& spec);
bool has_tray(const std::string& id);
// Replaces the tray icon's menu; false when there is no such icon.
bool set_tray_menu(const std::string& id, const MenuSpec& menu);

}  // namespace tb::gtk
