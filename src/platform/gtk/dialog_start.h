// Where a native file dialog opens. GTK's own default is the process's working folder (a
// source checkout, when started from a script), which is never where the user's pictures are.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tb::gtk {

struct DialogStart {
  std::string folder;  // the folder shown first
  std::string name;    // the file name filled in (save) or selected (open); "" for none
  friend bool operator==(const DialogStart&, const DialogStart&) = default;
};

// `wanted`: the page's default path: a folder, a file path, a bare file name, or "".
// `exists` tells whether a path is a folder ("dir") or a file ("file"), else "".
// `fallback`: the folder to use when the page names none that exists (the user's Pictures
// folder). A named folder that does not exist yet gives way to its nearest existing parent.
DialogStart dialog_start(const std::string& wanted, bool save,
                         const std::function<std::string(const std::string& path)>& exists,
                         const std::string& fallback);

// The user's folder a page's file input opens in when none was chosen this run: Videos when
// every type the input takes is a video ("video/*", "video/mp4"), else Pictures.
enum class InputFolder { Pictures, Videos };
InputFolder input_folder(const std::vector<std::string>& mime_types);

}  // namespace tb::gtk
