// lib_inbox: pictures and flag files dropped into <root>/inbox become items and answers.
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "codec/codec.h"
#include "runtime/library_paths.h"
#include "library/library.h"

namespace tb::library {

namespace {

// The end chunk's type and its checksum, which is the same in every PNG because that chunk carries
// no data.
constexpr uint8_t kPngEnd[8] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// The length test comes first: with a name shorter than the tail the subtraction would wrap and
// substr would throw.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A picture still being written decodes as far as it goes; only a whole file counts:
// a PNG must hold its end chunk, and the JPEG decoder refuses a file that ends early.
codec::PictureResult decode_inbox_picture(const Path& path, bool png) {
  codec::PictureResult r;
  std::optional<std::string> bytes = read_whole(path, &r.error);
  if (!bytes) return r;
  const std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  if (png) {
    const bool signature = b.size() >= 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
    // The search starts after the signature, and the min keeps that start inside a short file: 5
    // bytes leave an empty range and no match. Bytes after the end chunk do not matter.
    const bool whole = std::search(b.begin() + std::min<size_t>(8, b.size()), b.end(), kPngEnd, kPngEnd + 8) != b.end();
    if (!signature || !whole) {
      r.error = "not a whole PNG file";
      return r;
    }
  } else if (b.size() < 3 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) {
    r.error = "not a JPEG file";
    return r;
  }
  return codec::decode_picture(b);
}

}  // namespace

// Flags are collected in one pass over the folder, and pictures are added in a second. A picture
// that cannot be decoded or stored is left out of the answer without an error and stays in the
// inbox, so a later call tries it again.
ipc::Reply Library::lib_inbox(ipc::Env& env) {
  std::optional<Path> root = runtime::library_root(env);
  if (!root) return ipc::Reply::error(kNoLibrary);
  bool open_latest = false, dashboard = false;
  std::vector<std::string> notes, ids;
  std::optional<std::string> photos;
  std::vector<Path> pictures;
  std::error_code ec;
  // A missing or unreadable inbox sets ec and skips the loop, which gives an answer with empty
  // lists; an error midway ends the loop but keeps the entries found so far.
  std::filesystem::directory_iterator it(*root / "inbox", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const Path path = it->path();
    const std::string name = lossy_text(path.filename().string());
    if (name == "open-latest") {
      open_latest = true;
      ::unlink(path.c_str());
    } else if (name == "open-dashboard") {
      dashboard = true;
      ::unlink(path.c_str());
    } else if (name == "photos-denied") {
      notes.emplace_back(
          "Tamberlyn may not read your photos. Allow it in Settings > Privacy & Security > Photos > Tamberlyn.");
      ::unlink(path.c_str());
    } else if (name == "no-screenshot") {
      notes.emplace_back("No screenshot found. Take one first (or check which photos Tamberlyn may see).");
      ::unlink(path.c_str());
    } else if (name == "photos-status") {
      // Unlike the flags, this file is left in place, so later calls report the status again. Text
      // that is not UTF-8 is answered as null.
      std::optional<std::string> text = read_whole(path);
      if (text && json::valid_utf8(*text))
        photos = std::string(trim_white(*text));
      else
        photos.reset();
    } else if (ends_with(path.filename().string(), ".png") || ends_with(path.filename().string(), ".jpg")) {
      pictures.push_back(path);
    }
  }
  // Directory order is unspecified; sorting fixes the order in which items are created and their
  // ids returned. Paths compare as text, so "10.png" comes before "9.png".
  std::sort(pictures.begin(), pictures.end(), [](const Path& a, const Path& b) { return a.string() < b.string(); });
  for (const Path& path : pictures) {
    codec::PictureResult pic = decode_inbox_picture(path, ends_with(path.string(), ".png"));
    if (!pic.ok()) continue;
    // Written whole before the file leaves the inbox: a full disk must not lose it.
    Added added = add_item_now(*root, std::make_shared<const stitch2d::Picture>(std::move(pic.picture)), "screenshot");
    if (!added.error.empty()) continue;
    ids.push_back(std::move(added.id));
    ::unlink(path.c_str());
  }
  // One event covers the whole batch, and none is sent when nothing was added.
  if (!ids.empty()) env.shell.emit_all("library-changed", "null");
  json::Value::Array items, note_values;
  for (std::string& id : ids) items.emplace_back(std::move(id));
  for (std::string& n : notes) note_values.emplace_back(std::move(n));
  json::Value::Object reply;
  reply.emplace_back("items", json::Value(std::move(items)));
  reply.emplace_back("openLatest", open_latest);
  reply.emplace_back("dashboard", dashboard);
  reply.emplace_back("notes", json::Value(std::move(note_values)));
  reply.emplace_back("photos", photos ? json::Value(*photos) : json::Value(nullptr));
  return ipc::Reply::json(json::write(json::Value::record(std::move(reply))));
}

}  // namespace tb::library
