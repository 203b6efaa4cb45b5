/*
 * Turns known folders and item ids into library paths. The root is worked out once and then kept
 * in the shared state, whereas an item's folder is checked on disk at each lookup. Pictures is
 * preferred to Documents throughout.
 */
#include "runtime/library_paths.h"

#include <system_error>

namespace tb::runtime {

using ipc::Env;
using ipc::KnownFolder;

std::optional<std::filesystem::path> library_root(Env& env) {
  if (const std::filesystem::path* root = env.state.library_root.get()) return *root;
  std::optional<std::filesystem::path> base = env.shell.known_folder(KnownFolder::Pictures);
  if (!base) base = env.shell.known_folder(KnownFolder::Documents);
  if (!base) return std::nullopt;  // not remembered: a folder made later is found then
  std::filesystem::path root = *base / "Tamberlyn" / "Library";
  std::error_code ec;
  std::filesystem::create_directories(root / "items", ec);  // a failure shows later, per item
  return env.state.library_root.set(std::move(root));
}

ItemDir item_dir(const std::filesystem::path& root, std::string_view id) {
  ItemDir out;
  bool ok = !id.empty() && id.size() <= kMaxItemIdLength;
  // Dots and slashes clear ok, so an id such as "../x" is refused before a path is built from it.
  for (char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    ok = ok && allowed;
  }
  if (!ok) {
    out.error = "unknown picture";
    return out;
  }
  out.path = root / "items" / std::string(id);
  std::error_code ec;
  if (!std::filesystem::is_directory(out.path, ec)) {
    // Cleared so that a caller never gets a path together with an error.
    out.path.clear();
    out.error = "that picture is no longer in the library";
  }
  return out;
}

// Asks the shell on each call and keeps nothing, unlike library_root.
std::string default_save_folder(ipc::Shell& shell) {
  std::optional<std::filesystem::path> base = shell.known_folder(ipc::KnownFolder::Pictures);
  if (!base) base = shell.known_folder(ipc::KnownFolder::Documents);
  if (!base) return {};
  return (*base / "Tamberlyn").string();
}

}  // namespace tb::runtime
