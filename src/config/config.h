// The configuration compiled into the program: product identity, the one window
// the shell creates at start-up, and the application context handed to the shell.
#pragma once

#include <string_view>

#include "config/assets.h"

namespace tb::config {

inline constexpr std::string_view kProductName = "Tamberlyn";
inline constexpr std::string_view kVersion = "0.5.0";
inline constexpr int kVersionMajor = 0;
inline constexpr int kVersionMinor = 5;
inline constexpr int kVersionPatch = 0;
// Reverse-domain name; also names the per-user configuration folder.
inline constexpr std::string_view kIdentifier = "com.brackenfjord.tamberlyn";
inline constexpr std::string_view kMaker = "Brackenfjord";
inline constexpr std::string_view kPackageName = "zephran-capture";
inline constexpr std::string_view kDescription =
    "Tamberlyn: screen, scrolling-page and long-document camera capture with an annotation editor";
// Development builds may point the main window at a Vite server instead of the table.
inline constexpr std::string_view kDevServerUrl = "http://localhost:5173";

// One window the shell creates itself. Sizes are logical pixels.
struct WindowDef {
  std::string_view label;
  std::string_view url;  // a page of the asset table
  std::string_view title;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  bool create = true;
  bool visible = true;
  bool drag_drop = true;  // false: drops reach the page as ordinary events
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, focus = true, shadow = true;
  bool always_on_top = false, skip_taskbar = false, transparent = false;
  bool zoom_hotkeys = false;
};

// The main window: created hidden (setup shows it), drops left to the page.
inline constexpr WindowDef kMainWindow = {
    .label = "main",
    .url = "index.html",
    .title = "Tamberlyn \xC2\xB7 By Brackenfjord",
    .width = 1200,
    .height = 760,
    .min_width = 380,
    .min_height = 560,
    .create = true,
    .visible = false,
    .drag_drop = false,
};

// Everything the shell is started with. The asset table is kept unchanged.
struct Context {
  std::string_view product_name = kProductName;
  std::string_view version = kVersion;
  std::string_view identifier = kIdentifier;
  WindowDef main_window = kMainWindow;
  const AssetTable* assets = nullptr;
};

// Never reads a file or a user setting.
Context build_context(const AssetTable& assets);

}  // namespace tb::config
