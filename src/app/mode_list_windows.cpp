#include "app/cli.h"
#include "app/screen.h"
#include "json/json.h"

namespace tb::app {

namespace {

// Members are added one by one: initializer lists of values set off false "maybe
// uninitialized" warnings in GCC 12.
json::Value serialize_rect(const platform::Rect& r) {
  json::Value::Object m;
  m.emplace_back("x", json::Value(r.x));
  m.emplace_back("y", json::Value(r.y));
  m.emplace_back("w", json::Value(r.w));
  m.emplace_back("h", json::Value(r.h));
  return json::Value::record(std::move(m));
}

}  // namespace

std::string window_list_json(const std::vector<platform::WindowEntry>& windows) {
  json::Value::Array list;
  for (const platform::WindowEntry& w : windows) {
    json::Value::Array parts;
    for (const platform::Rect& p : w.parts) parts.push_back(serialize_rect(p));
    json::Value::Object m;
    m.emplace_back("r", serialize_rect(w.r));
    m.emplace_back("title", json::Value(w.title));
    m.emplace_back("parts", json::Value(std::move(parts)));
    list.push_back(json::Value::record(std::move(m)));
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
