// The tray menu as plain data, and what choosing one of its entries does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mini/mini_cfg.h"

namespace tb::mini {

inline constexpr const char* kTrayId = "tamberlyn";
inline constexpr const char* kTrayTooltip = "Tamberlyn";

struct MenuEntry {
  enum class Kind { Item, Separator, Check };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool checked = false;
  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};
using Menu = std::vector<MenuEntry>;

// The nine entries; the check item shows `shown` as it is now.
Menu build_tray_menu(const MiniCfg& cfg);

struct MenuAction {
  enum class Kind { None, Open, Quit, ToggleMini, Capture };
  Kind kind = Kind::None;
  std::string capture;  // for Capture: the kind after "cap:"
  friend bool operator==(const MenuAction&, const MenuAction&) = default;
};

// What the chosen entry's id asks for (ids shorter than 4 characters and unknown ones: nothing).
MenuAction tray_menu_action(std::string_view id);

}  // namespace tb::mini
