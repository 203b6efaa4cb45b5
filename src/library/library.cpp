#include "library/library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "codec/codec.h"
#include "ipc/body.h"
#include "runtime/library_paths.h"
#include "runtime/results.h"
#include "library/thumbnail.h"

namespace tb::library {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool has_png_signature(std::span<const uint8_t> b) {
  return b.size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, b.begin());
}

std::span<const uint8_t> as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

void changed(ipc::Env& env) { env.shell.emit_all("library-changed", "null"); }

void fsync_folder(const Path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The first record of a new item, written whole (through a temporary file and a rename)
// but not flushed: add_item must return at once, and until its writer has stored the
// picture and flushed the final record, losing this record to a power cut loses nothing
// that could be shown. The writer flushes the item's folder entry at the end.
std::string write_birth_record(const Path& folder, const std::string& text) {
  const Path target = folder / "item.json";
  const Path tmp = folder / "item.json.tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = fd < 0 ? errno : 0;
  for (size_t done = 0; !err && done < text.size();) {
    const ssize_t k = ::write(fd, text.data() + done, text.size() - done);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0)
      err = errno;
    else
      done += size_t(k);
  }
  if (fd >= 0 && ::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (!err) return "";
  ::unlink(tmp.c_str());
  return "could not write " + target.string() + ": " + os_error(err);
}

// The decoder's text without the codec's own prefix, for "could not open the picture: ".
std::string decoder_reason(const std::string& error) {
  const std::string prefix = "could not read the picture: ";
  return error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
}

struct EditedMeta {
  std::string id;
};
json::Fields json_record(EditedMeta& m) { return json::Fields("EditedMeta").req("id", m.id); }

struct ProjectMeta {
  std::string id;
  std::string project;
  std::string base;
};
json::Fields json_record(ProjectMeta& m) {
  return json::Fields("ProjectMeta").req("id", m.id).req("project", m.project).req("base", m.base);
}

// A base picture is kept only as a PNG whose header announces a picture the decoder
// would take, so that nothing else is ever stored under a PNG name.
std::string check_png_header(std::span<const uint8_t> b) {
  if (!has_png_signature(b) || b.size() < 33 || b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R')
    return "the base picture is not a PNG file";
  auto be32 = [&](size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
  };
  const uint64_t w = be32(16), h = be32(20);
  if (w == 0 || h == 0 || w * h * 4 > codec::kMaxDecodedBytes) return "the base picture is too large or empty";
  return "";
}

}  // namespace

Library::Library(Clock clock, unsigned writer_threads) : clock_(std::move(clock)), writers_(writer_threads) {}

Library::~Library() { finish_writers(); }

void Library::finish_writers() { writers_.finish(); }

void Library::wait_writers_idle() { writers_.wait_idle(); }

bool Library::writing_here(const std::string& id) {
  std::lock_guard<std::mutex> l(active_mutex_);
  return active_.count(id) != 0;
}

// ---------------------------------------------------------------- new items

ipc::LibraryService::Added Library::add_item(ipc::Env&, const Path& root, stitch2d::PictureRef picture,
                                             const std::string& source) {
  return add_item(root, std::move(picture), source);
}

ipc::LibraryService::Added Library::add_item(const Path& root, stitch2d::PictureRef picture,
                                             const std::string& source) {
  const Path items = root / "items";
  std::error_code ec;
  std::filesystem::create_directories(items, ec);  // a failure shows in mkdir below
  Item item;
  Path folder;
  int err = EEXIST;
  // The folder is made exclusively: an id taken already (the counter restarts with each
  // process, the clock can step back) moves on to the next number, never over an item.
  for (unsigned attempt = 0; attempt < kIdAttempts && err == EEXIST; ++attempt) {
    item.created = clock_();
    item.id = std::to_string(item.created) + "-" + std::to_string(counter_.fetch_add(1) % kItemNumbers);
    folder = items / item.id;
    err = ::mkdir(folder.c_str(), 0755) == 0 ? 0 : errno;
  }
  if (err) return {"", "could not write " + (folder / "item.json").string() + ": " + os_error(err)};
  item.source = source;
  item.modified = item.created;
  item.w = picture->w;
  item.h = picture->h;
  item.writing = true;
  {
    std::lock_guard<std::mutex> l(active_mutex_);
    active_.insert(item.id);
  }
  if (std::string e = write_birth_record(folder, item_file_text(item)); !e.empty()) {
    remove_tree(folder);
    std::lock_guard<std::mutex> l(active_mutex_);
    active_.erase(item.id);
    return {"", e};
  }
  writers_.submit([this, root, id = item.id, picture = std::move(picture)] { item_writer(root, id, picture); });
  return {item.id, ""};
}

void Library::item_writer(const Path& root, const std::string& id, const stitch2d::PictureRef& picture) {
  const Path folder = root / "items" / id;
  std::string failure;
  {
    codec::BytesResult png = codec::encode_png(*picture);
    if (!png.ok()) {
      failure = png.error;
    } else {
      ItemLocks::Guard g = locks_.lock(id);
      failure = write_atomic(folder / "original.png", png.bytes);
    }
  }
  if (failure.empty()) {
    codec::BytesResult jpeg = thumbnail_jpeg(*picture);
    if (!jpeg.ok()) {
      failure = jpeg.error;
    } else {
      ItemLocks::Guard g = locks_.lock(id);
      failure = write_atomic(folder / "thumb.jpg", jpeg.bytes);
    }
  }
  {
    ItemLocks::Guard g = locks_.lock(id);
    ItemRead r = read_item(root, id);
    if (r.ok()) {
      r.item.writing = false;
      write_item(root, id, r.item);
    }
  }
  fsync_folder(root / "items");  // the item folder's own entry
  {
    std::lock_guard<std::mutex> l(active_mutex_);
    active_.erase(id);
  }
  if (!failure.empty()) {
    const std::string line = "library: could not keep " + id + ": " + failure + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

// ---------------------------------------------------------------- listing

void Library::recover(const Path& root, const Path& folder, const std::string& key, uint64_t now) {
  ItemLocks::Guard g = locks_.lock(key);
  if (writing_here(key)) return;
  ItemRead r = read_item(root, key);
  if (!r.ok() || !r.item.writing || r.item.modified + kWritingGraceMs >= now) return;
  if (!is_regular(folder / "original.png")) {
    // Its writer died before the picture was stored: nothing to show, ever.
    remove_tree(folder);
    return;
  }
  if (!is_regular(folder / "thumb.jpg")) {
    codec::PictureResult pic = codec::load_picture_file((folder / "original.png").string());
    if (pic.ok()) make_thumbnail(pic.picture, folder / "thumb.jpg");
  }
  r.item.writing = false;
  write_item(root, key, r.item);
}

void sort_items(std::vector<Item>& items) {
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.created != b.created) return a.created > b.created;
    return a.id > b.id;
  });
}

std::string Library::list_json(const Path& root) {
  const uint64_t now = clock_();
  const uint64_t cutoff = now > kBinRetentionMs ? now - kBinRetentionMs : 0;
  std::vector<Item> items;
  std::error_code ec;
  std::filesystem::directory_iterator it(root / "items", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const Path folder = it->path();
    const std::string key = folder.filename().string();
    if (!valid_item_id(key)) continue;
    ItemRead r = read_item(root, key);
    if (!r.ok()) continue;
    Item& item = r.item;
    if (item.deleted && *item.deleted < cutoff) {
      ItemLocks::Guard g = locks_.lock(key);
      ItemRead again = read_item(root, key);  // a restore may have landed meanwhile
      if (again.ok() && again.item.deleted && *again.item.deleted < cutoff) {
        remove_tree(folder);
        continue;
      }
      if (!again.ok()) continue;
      item = std::move(again.item);
    }
    if (item.writing && !writing_here(key) && item.modified + kWritingGraceMs < now) {
      // Still "writing" after the grace with no writer in this process: one died with
      // its process. The item is finished from its stored picture or removed.
      recover(root, folder, key, now);
      if (!is_folder(folder)) continue;
      item.writing = false;
    } else if (item.writing && is_regular(folder / "original.png")) {
      const uint64_t later = clock_();
      if (item.modified + kWritingGraceMs < later) item.writing = false;
    }
    items.push_back(std::move(item));
  }
  sort_items(items);
  json::Value::Array list;
  list.reserve(items.size());
  for (const Item& item : items) list.push_back(item_list_value(item));
  json::Value::Object reply;
  reply.emplace_back("items", json::Value(std::move(list)));
  reply.emplace_back("root", lossy_text(root.string()));
  return json::write(json::Value::object(std::move(reply)));
}

ipc::Reply Library::lib_list(ipc::Env& env) {
  std::optional<Path> root = runtime::library_root(env);
  if (!root) return ipc::Reply::error(kNoLibrary);
  return ipc::Reply::json(list_json(*root));
}

// ---------------------------------------------------------------- opening

ItemPicture load_item_picture(const Path& root, const std::string& id, bool original) {
  ItemPicture out;
  const runtime::ItemDir dir = runtime::item_dir(root, id);
  if (!dir.error.empty()) {
    out.error = dir.error;
    return out;
  }
  out.edited_base = !original && is_regular(dir.path / "base.png");
  std::string error;
  std::optional<std::string> bytes = read_whole(dir.path / (out.edited_base ? "base.png" : "original.png"), &error);
  if (!bytes) {
    out.error = "could not open the picture: " + error;
    return out;
  }
  if (!has_png_signature(as_bytes(*bytes))) {
    out.error = "could not open the picture: not a PNG file";
    return out;
  }
  codec::PictureResult pic = codec::decode_picture(as_bytes(*bytes));
  if (!pic.ok()) {
    out.error = "could not open the picture: " + decoder_reason(pic.error);
    return out;
  }
  bytes.reset();
  out.picture = std::make_shared<const stitch2d::Picture>(std::move(pic.picture));
  if (!original) {
    out.project = read_whole(dir.path / "project.json");
    if (out.project && !json::valid_utf8(*out.project)) out.project.reset();
  }
  return out;
}

ipc::Reply Library::lib_open(ipc::Env& env, const std::string& id, std::optional<bool> original) {
  std::optional<Path> root = runtime::library_root(env);
  if (!root) return ipc::Reply::error(kNoLibrary);
  ItemRead r = read_item(*root, id);
  if (!r.ok()) return ipc::Reply::error(r.error);
  ItemPicture loaded = load_item_picture(*root, id, original.value_or(false));
  if (!loaded.error.empty()) return ipc::Reply::error(loaded.error);
  const std::optional<std::string>& project = loaded.project;
  runtime::CaptureReady ready;
  ready.w = loaded.picture->w;
  ready.h = loaded.picture->h;
  ready.source = r.item.source;
  ready.lib = id;
  ready.id = runtime::file_result(env, loaded.picture);
  std::string out = "{\"ready\":" + runtime::to_json(ready) + ",\"project\":";
  if (project)
    json::write_string(out, *project);
  else
    out += "null";
  out += loaded.edited_base ? ",\"edited_base\":true}" : ",\"edited_base\":false}";
  return ipc::Reply::json(std::move(out));
}

// ---------------------------------------------------------------- names and tags

ItemRead Library::edit_item(const Path& root, const std::string& id, const std::optional<std::string>& name,
                            const std::optional<std::vector<std::string>>& tags) {
  ItemLocks::Guard g = locks_.lock(id);
  ItemRead r = read_item(root, id);
  if (!r.ok()) return r;
  if (name) r.item.name = std::string(first_code_points(trim_white(*name), 120));
  if (tags) {
    std::vector<std::string> kept;
    for (const std::string& t : *tags) {
      std::string_view cut = first_code_points(trim_white(t), 40);
      if (!cut.empty()) kept.emplace_back(cut);
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    r.item.tags = std::move(kept);
  }
  r.item.modified = clock_();
  if (std::string e = write_item(root, id, r.item); !e.empty()) return ItemRead{{}, e};
  return r;
}

ipc::Reply Library::lib_update(ipc::Env& env, const std::string& id, std::optional<std::string> name,
                               std::optional<std::vector<std::string>> tags) {
  std::optional<Path> root = runtime::library_root(env);
  if (!root) return ipc::Reply::error(kNoLibrary);
  ItemRead r = edit_item(*root, id, name, tags);
  changed(env);
  if (!r.ok()) return ipc::Reply::error(r.error);
  return ipc::Reply::json(item_to_json(r.item));
}

// ---------------------------------------------------------------- the Bin

ipc::Reply Library::lib_bin(ipc::Env& env, const std::vector<std::string>& ids, const std::string& action) {
  std::optional<Path> root = runtime::library_root(env);
  if (!root) return ipc::Reply::error(kNoLibrary);
  for (const std::string& id : ids) {
    if (action != "bin" && action != "restore" && action != "purge") return ipc::Reply::error("unknown action");
    ItemLocks::Guard g = locks_.lock(id);
    ItemRead r = read_item(*root, id);
    if (!r.ok()) return ipc::Reply::error(r.error);
    if (action == "purge") {
      if (!r.item.deleted) return ipc::Reply::error("only pictures in the Bin can be deleted for good");
      if (std::string e = remove_tree(*root / "items" / id); !e.empty()) return ipc::Reply::error(e);
      continue;
    }
    if (action == "bin")
      r.item.deleted = clock_();
    else
      r.item.deleted.reset();
    if (std::string e = write_item(*root, id, r.item); !e.empty()) return ipc::Reply::error(e);
  }
  changed(env);
  return ipc::Reply::null();
}

// ---------------------------------------------------------------- editor saves

ipc::Reply Library::lib_save_edited(ipc::Env& env, const std::string& meta_text, const ipc::Call& call) {
  json::Result<EditedMeta> meta = json::read_text<EditedMeta>(meta_text);
  if (!meta) return ipc::Reply::error(meta.error().text());
  std::optional<Path> root = runtime::library_root(env);
  if (!root) return ipc::Reply::error(kNoLibrary);
  ipc::BodyBytes body = ipc::picture_bytes_from_body(call);
  if (!body.error.empty()) return ipc::Reply::error(body.error);
  const runtime::ItemDir dir = runtime::item_dir(*root, meta->id);
  if (!dir.error.empty()) return ipc::Reply::error(dir.error);
  // The decoder checks the announced size against its ceiling before it allocates.
  codec::PictureResult pic = codec::decode_picture(body.bytes);
  if (!pic.ok()) return ipc::Reply::error(pic.error);
  // edited.png is served and exported as PNG: anything else is stored re-encoded.
  if (!has_png_signature(body.bytes)) {
    codec::BytesResult png = codec::encode_png(pic.picture);
    if (!png.ok()) return ipc::Reply::error(png.error);
    body.bytes = std::move(png.bytes);
  }
  codec::BytesResult thumb = thumbnail_jpeg(pic.picture);
  ItemLocks::Guard g = locks_.lock(meta->id);
  if (std::string e = write_atomic(dir.path / "edited.png", body.bytes); !e.empty()) return ipc::Reply::error(e);
  if (!thumb.ok()) return ipc::Reply::error(thumb.error);
  if (std::string e = write_atomic(dir.path / "edited_thumb.jpg", thumb.bytes); !e.empty()) return ipc::Reply::error(e);
  ItemRead r = read_item(*root, meta->id);
  if (!r.ok()) return ipc::Reply::error(r.error);
  r.item.edited = true;
  r.item.in_progress = false;
  r.item.modified = clock_();
  if (std::string e = write_item(*root, meta->id, r.item); !e.empty()) return ipc::Reply::error(e);
  changed(env);
  return ipc::Reply::json(item_to_json(r.item));
}

ipc::Reply Library::lib_save_project(ipc::Env& env, const std::string& meta_text, const ipc::Call& call) {
  json::Result<ProjectMeta> meta = json::read_text<ProjectMeta>(meta_text);
  if (!meta) return ipc::Reply::error(meta.error().text());
  enum class Base { Keep, Write, Remove } base = Base::Keep;
  ipc::BodyBytes body;
  if (meta->base == "original") {
    base = Base::Remove;
  } else if (meta->base == "new") {
    body = ipc::picture_bytes_from_body(call);
    if (!body.error.empty()) return ipc::Reply::error(body.error);
    base = body.bytes.empty() ? Base::Remove : Base::Write;
    if (base == Base::Write)
      if (std::string e = check_png_header(body.bytes); !e.empty()) return ipc::Reply::error(e);
  }
  std::optional<Path> root = runtime::library_root(env);
  if (!root) return ipc::Reply::error(kNoLibrary);
  const runtime::ItemDir dir = runtime::item_dir(*root, meta->id);
  if (!dir.error.empty()) return ipc::Reply::error(dir.error);
  ItemLocks::Guard g = locks_.lock(meta->id);
  if (std::string e = write_atomic(dir.path / "project.json", meta->project); !e.empty()) return ipc::Reply::error(e);
  if (base == Base::Write) {
    if (std::string e = write_atomic(dir.path / "base.png", body.bytes); !e.empty()) return ipc::Reply::error(e);
  } else if (base == Base::Remove) {
    ::unlink((dir.path / "base.png").c_str());
  }
  ItemRead r = read_item(*root, meta->id);
  if (!r.ok()) return ipc::Reply::error(r.error);
  r.item.in_progress = true;
  r.item.modified = clock_();
  if (std::string e = write_item(*root, meta->id, r.item); !e.empty()) return ipc::Reply::error(e);
  changed(env);
  return ipc::Reply::null();
}

// ---------------------------------------------------------------- auto-import switch

ipc::Reply Library::lib_auto_import(ipc::Env& env, std::optional<bool> on) {
  std::optional<Path> root = runtime::library_root(env);
  if (!root) return ipc::Reply::error(kNoLibrary);
  const Path file = *root / "settings" / "auto-import-screenshots";
  if (on && *on) {
    std::error_code ec;
    std::filesystem::create_directories(*root / "settings", ec);
    const uint64_t now = clock_();
    const uint64_t since = now > 86'400'000 ? now - 86'400'000 : 0;
    if (std::string e = write_atomic(file, "{\"since\": " + std::to_string(since) + "}"); !e.empty())
      return ipc::Reply::error(e);
  } else if (on) {
    ::unlink(file.c_str());
  }
  return ipc::Reply::json(is_regular(file) ? "true" : "false");
}

}  // namespace tb::library
