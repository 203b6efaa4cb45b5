#include "runtime/results.h"

#include <cstdio>

#include "runtime/library_paths.h"
#include "json/json.h"

namespace tb::runtime {

using ipc::Env;
using ipc::LibraryService;

std::string to_json(const CaptureReady& r) {
  json::Value::Object m;
  m.emplace_back("id", r.id);
  m.emplace_back("w", r.w);
  m.emplace_back("h", r.h);
  m.emplace_back("source", r.source);
  if (r.lib) m.emplace_back("lib", *r.lib);
  return json::write(json::Value::record(std::move(m)));
}

uint32_t file_result(Env& env, stitch2d::PictureRef picture) {
  const uint32_t id = env.state.new_result_id();
  env.state.results.with([&](state::ResultMap& results) { results[id] = std::move(picture); });
  return id;
}

CaptureReady keep_result(Env& env, stitch2d::Picture picture, const std::string& source) {
  CaptureReady ready;
  ready.w = picture.w;
  ready.h = picture.h;
  ready.source = source;
  auto shared = std::make_shared<const stitch2d::Picture>(std::move(picture));
  // In the store before anything announces it, so /result/<id> always answers.
  ready.id = file_result(env, shared);
  if (std::optional<std::filesystem::path> root = library_root(env)) {
    LibraryService::Added added = env.library.add_item(env, *root, shared, source);
    if (added.error.empty()) {
      ready.lib = std::move(added.id);
    } else {
      std::string line = "library: " + added.error + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }
  env.shell.emit_all("library-changed", "null");
  return ready;
}

void drop_result(Env& env, uint32_t id) {
  stitch2d::PictureRef released;  // released after the lock
  env.state.results.with([&](state::ResultMap& results) {
    auto it = results.find(id);
    if (it == results.end()) return;
    released = std::move(it->second);
    results.erase(it);
  });
}

void finish_capture(Env& env, stitch2d::Picture picture, const std::string& source) {
  CaptureReady ready = keep_result(env, std::move(picture), source);
  // The page starts loading the picture while its window comes back: showing the window
  // holds the loop until the page has drawn, and the picture's pixels would wait behind it.
  env.shell.emit_all("capture-ready", to_json(ready));
  env.shell.restore_windows();
}

}  // namespace tb::runtime
