/*
 * Checks what each window may call: the grant table's size and grouping, the label patterns, the
 * grants themselves, the refusal text and the URLs that may be opened. Most of it rests on
 * check_call, which answers nothing for a permitted call and the refusal text otherwise; allowed()
 * reduces that to a bool. The larger tests run through a table of inputs with expected answers,
 * and a failed row prints its input. A deliberate change to the grants has to be matched in these
 * rows and in the counts.
 */
#include "config/permissions.h"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

using namespace tb::config;

namespace {

// The default makes a case speak for the program's own page; pass false for a foreign one.
bool allowed(std::string_view name, std::string_view label, bool own = true) {
  return !check_call(name, label, own).has_value();
}

}  // namespace

TEST(Permissions, TableHas107DistinctKeysAllNamedAsPluginCalls) {
  // The set drops duplicates. With one key listed twice the list would still hold 107 entries but
  // the set 106, so both sizes are checked.
  std::set<std::string_view> keys(allowed_keys().begin(), allowed_keys().end());
  EXPECT_EQ(keys.size(), 107u);
  EXPECT_EQ(allowed_keys().size(), 107u);
  std::map<std::string, int> per_group;
  for (std::string_view k : keys) {
    auto n = split_plugin_name(k);
    // ASSERT, not EXPECT: the next line dereferences n, so a key that does not split must end the
    // test here.
    ASSERT_TRUE(n) << k;
    ASSERT_FALSE(n->command.empty()) << k;
    ++per_group[std::string(n->group)];
  }
  // The counts add up to 107. Comparing whole maps also catches a key moved from one group to
  // another, which leaves the total unchanged.
  const std::map<std::string, int> expected = {{"app", 8},       {"dialog", 3}, {"event", 4},   {"global-shortcut", 4},
                                               {"image", 5},     {"menu", 22},  {"opener", 2},  {"path", 8},
                                               {"resources", 1}, {"tray", 12},  {"webview", 4}, {"window", 34}};
  EXPECT_EQ(per_group, expected);
}

// A star may stand for nothing, so "bar-*" takes "bar-" but not "bar". The pattern must cover the
// whole label in the same case: "main" refuses both "main2" and "Main". For "aXbYbc" against
// "a*b*c" the match cannot settle for the first "b" followed directly by "c"; a star has to
// stretch over a "b".
TEST(Permissions, LabelGlob) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  const Case cases[] = {
      {"bar-*", "bar-0", true},
      {"bar-*", "bar-", true},
      {"bar-*", "bar", false},
      {"bar-*", "Bar-1", false},
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"overlay-*", "overlay-17", true},
      {"overlay-*", "overlay", false},
      {"*", "", true},
      {"a*b*c", "aXbYbc", true},
      {"a*b", "ab-", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
}

// A platform call needs both its exact key and a label that the key is granted to. Grants do not
// spread to similar names: main may use register but not register_all. A name that does not start
// with exactly "plugin:" counts as an own command, so "Plugin:window|show" passes while
// "plugin:Window|show" is refused.
TEST(Permissions, GrantsByWindow) {
  struct Case {
    const char* name;
    const char* label;
    bool ok;
  };
  const Case cases[] = {
      // granted to every window pattern alike
      {"plugin:window|set_title", "main", true},
      {"plugin:window|show", "mini", true},
      {"plugin:event|listen", "overlay-0", true},
      {"plugin:window|show", "overlay-17", true},
      {"plugin:window|set_focus", "bar-0", true},
      {"plugin:event|unlisten", "bar-3", true},
      {"plugin:window|start_dragging", "mini", true},
      {"plugin:dialog|open", "main", true},
      {"plugin:opener|open_url", "bar-", true},
      {"plugin:window|is_maximized", "main", true},
      {"plugin:window|internal_toggle_maximize", "main", true},
      {"plugin:app|version", "mini", true},
      // the shortcut grant covers main only
      {"plugin:global-shortcut|register", "main", true},
      {"plugin:global-shortcut|unregister_all", "main", true},
      {"plugin:global-shortcut|register", "mini", false},
      {"plugin:global-shortcut|register", "overlay-0", false},
      {"plugin:global-shortcut|register", "bar-2", false},
      {"plugin:global-shortcut|register_all", "main", false},
      // never granted
      {"plugin:window|maximize", "main", false},
      {"plugin:window|minimize", "main", false},
      {"plugin:window|set_size", "overlay-1", false},
      {"plugin:window|create", "main", false},
      {"plugin:window|destroy", "main", false},
      {"plugin:opener|open_path", "main", false},
      {"plugin:webview|create_webview", "main", false},
      {"plugin:app|app_hide", "main", false},
      // labels outside the four patterns can call no platform command
      {"plugin:window|show", "overlay", false},
      {"plugin:window|show", "bar", false},
      {"plugin:window|show", "Main", false},
      {"plugin:window|show", "", false},
      // name forms: case counts, no '|', trailing garbage
      {"plugin:Window|show", "main", false},
      {"plugin:window", "main", false},
      {"plugin:window|show ", "main", false},
      {"Plugin:window|show", "main", true /* own command */},
      // own commands reach the dispatcher from every window, whatever the label
      {"scroll_control", "bar-0", true},
      {"mini_expand", "mini", true},
      {"platform_info", "overlay", true},
  };
  for (const Case& c : cases) EXPECT_EQ(allowed(c.name, c.label), c.ok) << c.name << " from " << c.label;
}

// The wording is the same whether no window holds the grant (maximize) or only another one does
// (register from mini).
TEST(Permissions, RefusalTextNamesTheWholeCommand) {
  EXPECT_EQ(check_call("plugin:window|maximize", "main", true),
            std::optional<std::string>("Command plugin:window|maximize not allowed by ACL"));
  EXPECT_EQ(check_call("plugin:global-shortcut|register", "mini", true),
            std::optional<std::string>("Command plugin:global-shortcut|register not allowed by ACL"));
}

// Being foreign outweighs both routes to permission: platform_info passes from any label when own
// is true, and main does hold the grant for window|show.
TEST(Permissions, ForeignPagesGetNothing) {
  EXPECT_EQ(check_call("platform_info", "main", false),
            std::optional<std::string>("Command platform_info not allowed by ACL"));
  EXPECT_FALSE(allowed("plugin:window|show", "main", false));
}

TEST(Permissions, OpenerScope) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.org/x", true},
      {"http://a", true},
      {"mailto:a@b.c", true},
      {"tel:+123", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"HTTPS://example.org", false},
      {"Mailto:a@b", false},
      {"javascript:alert(1)", false},
      {"", false},
      {" https://x", false},
      {"ftp://x", false},
  };
  for (const Case& c : cases) {
    auto r = check_open_url(c.url);
    // r holds the refusal text, so an empty r is the permitted case.
    EXPECT_EQ(!r.has_value(), c.ok) << c.url;
    if (r) {
      // The URL is repeated unchanged; for the empty URL the text ends in the space after "url".
      EXPECT_EQ(*r, std::string("Not allowed to open url ") + c.url);
    }
  }
}
