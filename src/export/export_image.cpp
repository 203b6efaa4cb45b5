/*
 * Carries out an export request: reads the save request, decodes the picture, settles where the
 * file may go, encodes and writes. A path must have been chosen in the save dialog and is replaced
 * if it exists, while a folder with a stem gets a new file under a free name. If the write fails,
 * the same bytes go to a folder inside Pictures when that is known. Errors travel as text in
 * Written and become the error reply; success answers the path really written.
 */
#include "export/export_image.h"

#include <sys/stat.h>

#include <string_view>

#include "codec/codec.h"
#include "codec/files.h"
#include "export/encode.h"
#include "ipc/args.h"
#include "ipc/body.h"
#include "ipc/env.h"

namespace tb::exporting {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDecodePrefix = "could not read the picture: ";
// A folder full of numbered names would be a broken folder, not a busy one.
constexpr uint64_t kMaxNumber = 1'000'000;

std::string write_error(const fs::path& path, const std::string& reason) {
  return "could not write " + path.string() + ": " + reason;
}

// The page names a file, never a place: no separator, no parent step.
bool safe_stem(const std::string& stem) {
  // A zero byte would end the name early in calls that take a C string, so the file made would not
  // be the one named here.
  return stem != ".." && stem.find('/') == std::string::npos && stem.find('\0') == std::string::npos;
}

// "name.ext" -> ("name", "ext"); a name without a dot has no extension.
std::pair<std::string, std::string> split_name(const std::string& name) {
  // The last dot counts: "a.tar.gz" gives "a.tar" and "gz", and a second copy becomes "a.tar
  // (2).gz".
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

void make_parents(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);  // a failure shows in the write
}

}  // namespace

std::string default_export_stem() { return kDefaultStem; }

json::Result<SaveReq> read_save_req(std::string_view meta) { return json::read_text<SaveReq>(meta); }

std::string numbered_name(const std::string& stem, const std::string& ext, uint64_t n) {
  std::string name = n < 2 ? stem : stem + " (" + std::to_string(n) + ")";
  if (!ext.empty()) name += "." + ext;
  return name;
}

fs::path unique_path(const fs::path& folder, const std::string& stem, const std::string& ext) {
  for (uint64_t n = 1;; n = n < 2 ? 2 : n + 1) {
    fs::path candidate = folder / numbered_name(stem, ext, n);
    struct stat st {};
    // At the limit the name is returned even if taken, which ends the loop; the exclusive write
    // then has to notice.
    if (::stat(candidate.c_str(), &st) != 0 || n >= kMaxNumber) return candidate;
  }
}

Written write_unique(const fs::path& folder, const std::string& stem, const std::string& ext,
                     std::span<const uint8_t> bytes) {
  fs::path candidate = unique_path(folder, stem, ext);
  // Here n is the next number to try. If "shot.png" is taken after the look, the inner loop starts
  // at 2 and stops at, say, "shot (2).png"; the outer step makes n 3 before that write. So the
  // search moves on even when stat calls a name free and the write finds it occupied.
  for (uint64_t n = 2; n <= kMaxNumber; ++n) {
    bool exists = false;
    std::string err = codec::write_file_exclusive(candidate.string(), bytes, &exists);
    if (err.empty()) return {candidate, ""};
    // Only a taken name is worth another try; for other failures a new number would not help.
    if (!exists) return {candidate, write_error(candidate, err)};
    // Taken since the look: the next free name after it.
    for (;; ++n) {
      candidate = folder / numbered_name(stem, ext, n);
      struct stat st {};
      if (::stat(candidate.c_str(), &st) != 0 || n >= kMaxNumber) break;
    }
  }
  return {candidate, write_error(candidate, "no free file name")};
}

// If a request has both path and folder, path wins and the folder is ignored. The place is checked
// before the encoding, and nothing on disk is touched until both have succeeded.
Written export_picture(const stitch2d::Picture& picture, const SaveReq& req, const ExportDesk& desk) {
  // Where the file goes; the page chooses a name, never a place outside what the user chose.
  fs::path folder;
  std::string stem, ext;
  bool replace = false;
  if (req.path) {
    // A desk without the callback counts as not chosen.
    const bool chosen = desk.chosen_in_save_dialog && desk.chosen_in_save_dialog(*req.path);
    if (!chosen || !fs::path(*req.path).is_absolute() || !fs::path(*req.path).has_filename())
      return {{}, "the path was not chosen in the save dialog: " + *req.path};
    // The write itself uses the path as given. The folder serves to create parents and to compare
    // with the fallback, and stem and ext name the fallback file.
    folder = fs::path(*req.path).parent_path();
    std::tie(stem, ext) = split_name(fs::path(*req.path).filename().string());
    replace = true;
  } else if (req.folder) {
    // A relative folder would depend on the process's working directory.
    if (!fs::path(*req.folder).is_absolute()) return {{}, "the folder is not an absolute path: " + *req.folder};
    folder = *req.folder;
    // Only a missing stem gets the default; an empty one is refused below.
    stem = req.stem ? *req.stem : default_export_stem();
    if (!safe_stem(stem)) return {{}, "the file name must not hold \"/\" or be \"..\": " + stem};
    // "" and "." would leave only the extension: a hidden ".png" or "..png".
    if (stem.empty() || stem == ".") return {{}, "the file name must not be empty or \".\": " + stem};
    // The format text is otherwise used as sent, so "PNG" gives the extension "PNG".
    ext = req.opts.format == "jpeg" ? "jpg" : req.opts.format;
  } else {
    return {{}, "no file name"};
  }

  // Encoded once: the fallback writes the same bytes.
  codec::BytesResult bytes = encode_export(picture, req.opts);
  // An unknown format stops here, before its text, already taken as the extension, can reach a
  // file name or a folder is created.
  if (!bytes.ok()) return {{}, std::move(bytes.error)};

  make_parents(folder);
  Written first;
  if (replace) {
    first.path = *req.path;
    const std::string err = codec::write_file_atomic(*req.path, bytes.bytes);
    if (!err.empty()) first.error = write_error(first.path, err);
  } else {
    first = write_unique(folder, stem, ext, bytes.bytes);
  }
  if (first.error.empty() || !desk.pictures) return first;

  const fs::path fallback = *desk.pictures / kFallbackFolder;
  // The failed write was already in this folder. The comparison is on normalised text, so "/p/./x"
  // equals "/p/x", but links are not resolved.
  if (fallback.lexically_normal() == folder.lexically_normal()) return first;
  make_parents(fallback);
  // Even a request with a dialog path gets a free name here, since the user agreed to replace a
  // file only at the chosen place. If this write fails too, its error is the one answered.
  return write_unique(fallback, stem, ext, bytes.bytes);
}

ipc::Reply Service::export_image(ipc::Env& env, const std::string& meta, const ipc::Call& call) {
  json::Result<SaveReq> req = read_save_req(meta);
  if (!req) return ipc::Reply::error(req.error().text());
  ipc::BodyBytes body = ipc::picture_bytes_from_body(call);
  if (!body.error.empty()) return ipc::Reply::error(std::move(body.error));
  codec::PictureResult decoded = codec::decode_picture(body.bytes);
  if (!decoded.ok()) {
    std::string text = std::move(decoded.error);
    // The decoder's text may open with this phrase; the reply carries just the reason after it.
    if (text.starts_with(kDecodePrefix)) text.erase(0, kDecodePrefix.size());
    return ipc::Reply::error(std::move(text));
  }
  // The encoded input is not needed after decoding, so it is let go before the export builds its
  // own bytes.
  body.bytes = {};
  ExportDesk desk;
  desk.pictures = env.shell.known_folder(ipc::KnownFolder::Pictures);
  // Holding env by reference is fine because desk does not outlive this call.
  desk.chosen_in_save_dialog = [&env](const std::string& path) { return env.shell.take_save_choice(path); };
  Written w = export_picture(decoded.picture, *req, desk);
  if (!w.error.empty()) return ipc::Reply::error(std::move(w.error));
  std::string out;
  // Written as a JSON string so that quotes or backslashes in the path are escaped. The page needs
  // this answer, as a number or the fallback may have changed the place it asked for.
  json::write_string(out, w.path.string());
  return ipc::Reply::json(std::move(out));
}

}  // namespace tb::exporting
