/*
 * Decides which window may call which platform command and which addresses the opener accepts. Two
 * grants pair window label patterns with lists of command keys; on first use they are flattened
 * into one table of rows that later calls share. check_call finds the rows for a command and
 * matches the window's label against the patterns of their grants. Whatever finds no match is
 * refused, and the checks return a refusal text or, when the call is allowed, nothing.
 */
#include "config/permissions.h"

#include <array>
#include <vector>

namespace tb::config {

namespace {

// "bar-*" and "overlay-*" cover every label with that beginning, while "main" and "mini" match
// only themselves. The grants hold spans over these arrays, so the arrays must stay in static
// storage.
constexpr std::string_view kAllWindows[] = {"bar-*", "main", "mini", "overlay-*"};
constexpr std::string_view kMainOnly[] = {"main"};

constexpr Grant kGeneral{"general", kAllWindows};
constexpr Grant kShortcuts{"shortcuts", kMainOnly};

// The general grant: the core default set, the window changes the pages need,
// and the dialog and opener defaults.
constexpr std::string_view kGeneralKeys[] = {
    // app: the last one reports the shell's own version.
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:app|shell_version",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|hide",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|set_focus",
    "plugin:window|set_title",
    "plugin:window|show",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
};

// These keys go with the grant for "main" alone, so other windows are refused them.
constexpr std::string_view kShortcutKeys[] = {
    "plugin:global-shortcut|is_registered",
    "plugin:global-shortcut|register",
    "plugin:global-shortcut|unregister",
    "plugin:global-shortcut|unregister_all",
};

// rows has one entry for each pairing of key and grant; keys has each key once, however many
// grants name it.
struct Tables {
  std::vector<AllowedRow> rows;
  std::vector<std::string_view> keys;
};

const Tables& tables() {
  // Built once, on the first call, and C++ makes that initialisation safe across threads. The
  // vectors do not change afterwards, so the spans handed out by allowed_rows and allowed_keys
  // stay valid.
  static const Tables t = [] {
    Tables t;
    for (std::string_view k : kGeneralKeys) t.rows.push_back({k, &kGeneral});
    for (std::string_view k : kShortcutKeys) t.rows.push_back({k, &kShortcuts});
    for (const AllowedRow& r : t.rows) {
      bool seen = false;
      // A plain scan instead of sorting keeps the keys in the order in which the rows first name
      // them.
      for (std::string_view k : t.keys) seen = seen || k == r.key;
      if (!seen) t.keys.push_back(r.key);
    }
    return t;
  }();
  return t;
}

// substr stops at the end of s, so a text shorter than head simply compares unequal.
bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

}  // namespace

std::span<const AllowedRow> allowed_rows() { return tables().rows; }
std::span<const std::string_view> allowed_keys() { return tables().keys; }

// The whole label must match. For "*-x" and "a-b-x", the star first takes nothing, then "a"; "-"
// fits but "x" fails against "b", so the star grows until it covers "a-b" and the rest fits.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one backtrack point: '*' retries from the last star.
  size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    // The star is tested before the literal comparison, so a '*' in the label cannot use up the
    // pattern's star as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      // The star starts out covering nothing; mark is where the text after it is first tried.
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and the pattern after it starts
      // again. Going back to earlier stars is not needed, since the last one can cover anything
      // they could.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match nothing, so "bar-*" accepts "bar-". Any other remainder means the label
  // was too short, as with "main" and "mai".
  return p == pattern.size();
}

// "plugin:window|show" gives "window" and "show"; "plugin:a|b|c" gives "a" and "b|c"; without a
// bar the command is empty. The parts are views into name, so its text must outlive them.
std::optional<PluginName> split_plugin_name(std::string_view name) {
  if (!starts_with(name, kPluginPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kPluginPrefix.size());
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return PluginName{rest, {}};
  return PluginName{rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string not_allowed_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

std::optional<std::string> check_call(std::string_view name, std::string_view label, bool own_page) {
  // A name without the prefix from a page that is not ours does not return here; it skips the
  // lookup as well and ends in the refusal.
  if (!starts_with(name, kPluginPrefix) && own_page) return std::nullopt;
  // Every grant applies to our own pages only; another page never passes.
  if (own_page) {
    for (const AllowedRow& r : allowed_rows()) {
      // The search goes on after a row whose grant does not cover the window, because another row
      // may hold the same key under another grant. For "mini", "plugin:global-shortcut|register"
      // finds only the shortcuts grant, whose "main" does not match, and is refused.
      if (r.key != name) continue;
      for (std::string_view pat : r.grant->window_patterns)
        if (label_matches(pat, label)) return std::nullopt;
    }
  }
  return not_allowed_text(name);
}

std::optional<std::string> check_open_url(std::string_view url) {
  constexpr std::string_view kAllowedPrefixes[] = {"mailto:", "tel:", "http://", "https://"};
  for (std::string_view p : kAllowedPrefixes)
    if (starts_with(url, p)) return std::nullopt;
  return "Not allowed to open url " + std::string(url);
}

}  // namespace tb::config
