// Where the picture library lives on disk. The library subsystem builds on these;
// the picture scheme and keep_result need them already.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/env.h"

namespace tb::runtime {

// Longest item id accepted: ids are "<ms>-<n>", far shorter; the cap keeps paths sane.
inline constexpr size_t kMaxItemIdLength = 63;

// The library folder: <Pictures or Documents>/Tamberlyn/Library, or none when the user has
// neither folder. Resolved on the first call that finds a folder (which also tries to
// create its "items" folder), then the same answer for the life of the process; while
// neither folder exists every call looks again.
std::optional<std::filesystem::path> library_root(ipc::Env& env);

struct ItemDir {
  std::filesystem::path path;
  std::string error;  // "unknown picture" or "that picture is no longer in the library"
};

// <root>/items/<id>. The id must be 1 to 63 ASCII letters, digits or "-", so it can never
// leave the items folder.
ItemDir item_dir(const std::filesystem::path& root, std::string_view id);

// Pictures/Tamberlyn, else Documents/Tamberlyn, else empty; neither created nor checked.
std::string default_save_folder(ipc::Shell& shell);

}  // namespace tb::runtime
