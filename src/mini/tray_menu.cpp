/*
 * Builds the tray menu as a list of entries and turns a chosen entry's id back into an action. The
 * two functions share only the id strings, so an id changed in one must change in the other.
 */
#include "mini/tray_menu.h"

namespace tb::mini {

Menu build_tray_menu(const MiniCfg& cfg) {
  using K = MenuEntry::Kind;
  return {
      {K::Item, "open", "Open Tamberlyn", false},
      {K::Separator, "", "", false},
      {K::Item, "cap:region", "Region Or Window", false},
      {K::Item, "cap:scroll", "Scrolling Page", false},
      {K::Item, "cap:grids", "Scrolling Grids", false},
      {K::Item, "cap:full", "Full Screen", false},
      {K::Separator, "", "", false},
      {K::Check, "mini", "Show The Small Icon", cfg.shown},
      {K::Item, "quit", "Quit Tamberlyn", false},
  };
}

MenuAction tray_menu_action(std::string_view id) {
  using K = MenuAction::Kind;
  if (id.size() < 4) return {};
  if (id == "open") return {K::Open, ""};
  if (id == "quit") return {K::Quit, ""};
  if (id == "mini") return {K::ToggleMini, ""};
  // "cap:region" gives Capture with "region"; a bare "cap:" still gives Capture, with an empty
  // kind.
  if (id.substr(0, 4) == "cap:") return {K::Capture, std::string(id.substr(4))};
  return {};
}

}  // namespace tb::mini
