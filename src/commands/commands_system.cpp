// System commands and the small icon's: platform_info, pictures_dir, print_screen_taken,
// open_keyboard_settings, mini_expand, hide_tooltip, mini_get, mini_set, mini_menu.
#include "commands/commands.h"
#include "runtime/library_paths.h"
#include "commands/print_screen.h"
#include "json/json.h"

#ifndef TB_VERSION
#error "TB_VERSION must name the product version"
#endif

namespace tb::commands {

using ipc::Call;
using ipc::Reply;

namespace {

#if defined(__linux__)
constexpr const char* kOs = "linux";
#elif defined(__APPLE__)
constexpr const char* kOs = "macos";
#elif defined(_WIN32)
constexpr const char* kOs = "windows";
#else
constexpr const char* kOs = "unknown";
#endif

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
constexpr const char* kArch = "x86";
#else
constexpr const char* kArch = "unknown";
#endif

}  // namespace

// Facts about this build. "screenCapture" says whether this build can capture the screen.
Reply cmd_platform_info(const Call& c) {
  const bool capture = &c.env.capture != &ipc::unavailable_capture();
  return Reply::json(json::write(
      json::Value::object({{"arch", kArch}, {"os", kOs}, {"screenCapture", capture}, {"version", TB_VERSION}})));
}

Reply cmd_pictures_dir(const Call& c) {
  std::string out;
  json::write_string(out, runtime::default_save_folder(c.env.shell));
  return Reply::json(std::move(out));
}

// Where the registry tool does not exist (every Linux desktop) this is false.
Reply cmd_print_screen_taken(const Call&) {
  return Reply::json(print_screen_taken_query(run_tool_captured) ? "true" : "false");
}

Reply cmd_open_keyboard_settings(const Call& c) {
  c.env.shell.open_keyboard_settings();
  return Reply::null();
}

Reply cmd_mini_expand(const Call& c) {
  c.env.shell.restore_windows();
  return Reply::null();
}

// The calling window's page changed its view: a tooltip left from the old view goes.
Reply cmd_hide_tooltip(const Call& c) {
  c.env.shell.hide_tooltip(c.window());
  return Reply::null();
}

Reply cmd_mini_get(const Call& c) { return c.env.shell.mini_get(); }

Reply cmd_mini_set(const Call& c) {
  std::optional<bool> shown, start_small;
  if (auto f = c.optional("shown", shown)) return *f;
  if (auto f = c.optional("startSmall", start_small)) return *f;
  return c.env.shell.mini_set(shown, start_small);
}

Reply cmd_mini_menu(const Call& c) { return c.env.shell.mini_menu(c.window()); }

}  // namespace tb::commands
