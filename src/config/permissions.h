// Which platform commands ("plugin:<group>|<command>") each window may call.
// Fixed at build time; the shell consults it before any platform command runs.
// The program's own commands are not in it: every window of our own pages may call them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tb::config {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// A grant: the window label patterns it covers (glob: '*' any run, all else literal,
// case counts) and the pages it applies to (always our own pages).
struct Grant {
  std::string_view id;
  std::span<const std::string_view> window_patterns;
};

// One row of the allowed-commands table: a command key and a grant that names it.
struct AllowedRow {
  std::string_view key;  // "plugin:window|show"
  const Grant* grant;
};

std::span<const AllowedRow> allowed_rows();
// The distinct keys, in table order (107 of them).
std::span<const std::string_view> allowed_keys();

bool label_matches(std::string_view pattern, std::string_view label);

// Split "plugin:<group>|<command>" at the first '|'; nothing for other names.
struct PluginName {
  std::string_view group;
  std::string_view command;
};
std::optional<PluginName> split_plugin_name(std::string_view name);

// The refusal text for a call that no grant allows.
std::string not_allowed_text(std::string_view name);

// Whether the window labelled `label`, showing one of our own pages or not
// (`own_page`), may call `name`. Returns the refusal text, or nothing when allowed.
// Own commands pass from our own pages without a lookup.
std::optional<std::string> check_call(std::string_view name, std::string_view label, bool own_page);

// The opener's address scope: mailto:*, tel:*, http://*, https://* matched against the
// address exactly as passed, case counts. Returns the refusal text, or nothing.
std::optional<std::string> check_open_url(std::string_view url);

}  // namespace tb::config
