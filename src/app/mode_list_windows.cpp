#include "app/cli.h"
#include "app/screen.h"
#include "json/json.h"

namespace tb::app {

json::Value serialize_rect(const platform::Rect& r) {
  return json::Value::record({{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}});
}

std::string window_list_json(const std::vector<platform::WindowEntry>& windows) {
  json::Value::Array list;
  for (const platform::WindowEntry& w : windows) {
    json::Value::Array parts;
    for (const platform::Rect& p : w.parts) parts.push_back(serialize_rect(p));
    list.push_back(json::Value::record({{"r", serialize_rect(w.r)}, {"title", w.title}, {"parts", std::move(parts)}}));
  }
  return json::write(json::Value(std::move(list)), json::Style::Pretty);
}

// --list-windows: the capturable windows, topmost first, as pretty JSON.
int mode_list_windows(const Args&) {
  std::string why;
  std::unique_ptr<platform::Platform> screen = open_screen(&why);
  if (!screen) {
    err_line(why);
    return kExitError;
  }
  out_line(window_list_json(screen->list_windows()));
  return kExitOk;
}

}  // namespace tb::app
