/*
 * Resolves the user's folders from environment variables and the user-dirs.dirs file. Config and
 * Temp need only a base directory, while Pictures and Documents look for an entry in the file
 * first and then fall back to a fixed name under HOME. Variables are read through the caller's
 * EnvLookup, so a test can supply its own environment.
 */
#include "runtime/known_folders.h"

#include <cstdlib>
#include <fstream>

namespace tb::runtime {

using ipc::KnownFolder;

namespace fs = std::filesystem;

namespace {

// XDG base directories must be absolute; a relative value is ignored.
std::optional<fs::path> base_dir(const EnvLookup& env, const char* var, const char* fallback_under_home) {
  // An unset, empty or relative variable falls through to HOME: with HOME=/home/u and ".config"
  // the answer is /home/u/.config.
  if (std::optional<std::string> v = env(var); v && !v->empty() && (*v)[0] == '/') return fs::path(*v);
  std::optional<std::string> home = env("HOME");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home) / fallback_under_home;
}

// One entry of user-dirs.dirs: KEY="$HOME/rel" or KEY="/abs". Missing file or entry: none.
std::optional<std::string> user_dir_entry(const fs::path& file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::string_view l(line);
    l.remove_prefix(start);
    // The key must be followed at once by =", so a longer key sharing the prefix does not match.
    if (l.substr(0, key.size()) != key || l.substr(key.size(), 2) != "=\"") continue;
    l.remove_prefix(key.size() + 2);
    const size_t end = l.find('"');
    // A line without its closing quote is skipped and leaves an earlier match in place.
    if (end == std::string_view::npos) continue;
    found = std::string(l.substr(0, end));  // the last entry wins, as the shell would read it
  }
  return found;
}

}  // namespace

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::optional<fs::path> xdg_known_folder(KnownFolder which, std::string_view app_id, const EnvLookup& env) {
  switch (which) {
    case KnownFolder::Config: {
      std::optional<fs::path> base = base_dir(env, "XDG_CONFIG_HOME", ".config");
      if (!base) return std::nullopt;
      return *base / std::string(app_id);
    }
    case KnownFolder::Temp: {
      std::optional<fs::path> base = base_dir(env, "XDG_CACHE_HOME", ".cache");
      if (!base) return std::nullopt;
      return *base / std::string(app_id) / "tmp";
    }
    case KnownFolder::Pictures:
    case KnownFolder::Documents: break;
  }
  const bool pictures = which == KnownFolder::Pictures;
  std::optional<std::string> home = env("HOME");
  // Drops one trailing slash so that the comparison with value at the end can match; a HOME of "/"
  // stays whole.
  if (home && home->size() > 1 && home->back() == '/') home->pop_back();
  std::optional<fs::path> config = base_dir(env, "XDG_CONFIG_HOME", ".config");
  std::optional<std::string> entry;
  if (config) entry = user_dir_entry(*config / "user-dirs.dirs", pictures ? "XDG_PICTURES_DIR" : "XDG_DOCUMENTS_DIR");
  if (!entry) {
    if (!home || home->empty()) return std::nullopt;
    return fs::path(*home) / (pictures ? "Pictures" : "Documents");
  }
  std::string value = *entry;
  if (value.rfind("$HOME", 0) == 0) {
    if (!home || home->empty()) return std::nullopt;
    // 5 is the length of "$HOME": with HOME=/home/u, "$HOME/Pics" becomes /home/u/Pics.
    value = *home + value.substr(5);
  }
  if (value.empty() || value[0] != '/') return std::nullopt;
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  // The slashes must be gone by now: "$HOME/" expands to /home/u/, is trimmed to /home/u and so
  // counts as HOME itself.
  if (home && value == *home) return std::nullopt;  // switched off
  return fs::path(value);
}

}  // namespace tb::runtime
