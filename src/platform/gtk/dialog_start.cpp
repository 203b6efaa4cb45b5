/*
 * Picks a file dialog's starting folder and file name from a wanted path, asking the caller's
 * lookup what exists. The folder starts as the fallback and is replaced only when an absolute path
 * leads to an existing folder.
 */
#include "platform/gtk/dialog_start.h"

namespace tb::gtk {

namespace {

std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder itself when it exists, else its nearest existing parent ("" when none does).
std::string existing_folder(std::string folder, const std::function<std::string(const std::string&)>& exists) {
  while (!folder.empty()) {
    if (exists(folder) == "dir") return folder;
    // The parent of "/" is "/" again, so without this stop the loop would never end.
    if (folder == "/") return {};
    folder = parent_of(folder);
  }
  return {};
}

}  // namespace

DialogStart dialog_start(const std::string& wanted, bool save,
                         const std::function<std::string(const std::string&)>& exists, const std::string& fallback) {
  DialogStart s{fallback, ""};
  if (wanted.empty()) return s;
  const bool absolute = wanted[0] == '/';
  if (absolute && exists(wanted) == "dir") {
    s.folder = wanted;
    return s;
  }
  const size_t slash = wanted.find_last_of('/');
  const std::string name = slash == std::string::npos ? wanted : wanted.substr(slash + 1);
  // Saving keeps a name that does not exist yet; opening needs an existing file at an absolute
  // path. Saving "/a/b/c.png" when only "/a" exists gives folder "/a" and name "c.png".
  if (save || (absolute && exists(wanted) == "file")) s.name = name;
  if (absolute) {
    if (std::string f = existing_folder(parent_of(wanted), exists); !f.empty()) s.folder = f;
  }
  return s;
}

InputFolder input_folder(const std::vector<std::string>& mime_types) {
  // Without this test an empty list would pass the loop and count as all video.
  if (mime_types.empty()) return InputFolder::Pictures;
  for (const std::string& t : mime_types)
    if (t.rfind("video/", 0) != 0) return InputFolder::Pictures;
  return InputFolder::Videos;
}

}  // namespace tb::gtk
