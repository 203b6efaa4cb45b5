// The user's known folders on a freedesktop system: the XDG user directories
// (user-dirs.dirs), the configuration home and a per-user cache, so that the shell and
// the tests resolve them the same way.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/shell.h"

namespace tb::runtime {

// Reads one environment variable; none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup process_env();

// Pictures and Documents: XDG_PICTURES_DIR / XDG_DOCUMENTS_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs ("$HOME/..." or an absolute path), else the
// xdg-user-dirs defaults $HOME/Pictures and $HOME/Documents; none when the entry names
// $HOME itself (the folder is switched off) or HOME is unknown.
// Config: $XDG_CONFIG_HOME (else $HOME/.config) joined with app_id.
// Temp: $XDG_CACHE_HOME (else $HOME/.cache) joined with app_id and "tmp".
// Nothing is created or checked.
std::optional<std::filesystem::path> xdg_known_folder(ipc::KnownFolder which, std::string_view app_id,
                                                      const EnvLookup& env = process_env());

}  // namespace tb::runtime
