// The export command: a decoded picture and a save request become one file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "export/options.h"
#include "ipc/services.h"
#include "json/json.h"
#include "stitch2d/picture.h"

namespace tb::exporting {

inline constexpr const char* kDefaultStem = "Tamberlyn capture";
inline constexpr const char* kFallbackFolder = "Tamberlyn";

std::string default_export_stem();

// The save request from the metadata text, or the reader's text with its position.
json::Result<SaveReq> read_save_req(std::string_view meta);

// "<stem>.<ext>", or "<stem> (<n>).<ext>" from n = 2 on.
std::string numbered_name(const std::string& stem, const std::string& ext, uint64_t n);

// The first name in the folder that nothing occupies (links followed; a failed query
// counts as free): "<stem>.<ext>", then "<stem> (2).<ext>", "(3)"... gaps are filled.
std::filesystem::path unique_path(const std::filesystem::path& folder, const std::string& stem, const std::string& ext);

// The bytes as a new file in the folder, under the first free numbered name; a name that
// appears between the look and the write is skipped, never replaced. Answers the path, or
// the error text "could not write <path>: <reason>".
struct Written {
  std::filesystem::path path;
  std::string error;
};
Written write_unique(const std::filesystem::path& folder, const std::string& stem, const std::string& ext,
                     std::span<const uint8_t> bytes);

// What the command needs of the desktop.
struct ExportDesk {
  std::optional<std::filesystem::path> pictures;  // the user's Pictures folder, if known
  // True when the native save dialog answered exactly this path in this run.
  std::function<bool(const std::string&)> chosen_in_save_dialog;
};

// Encodes once, writes the target atomically, and on a failed write tries the program's
// folder inside the Pictures folder under a free name. Answers the written path.
Written export_picture(const stitch2d::Picture& picture, const SaveReq& req, const ExportDesk& desk);

// The export command for the command surface.
class Service final : public ipc::ExportService {
 public:
  ipc::Reply export_image(ipc::Env& env, const std::string& meta, const ipc::Call& call) override;
};

}  // namespace tb::exporting
