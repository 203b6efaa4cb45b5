#include "library/library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "codec/codec.h"
#include "ipc/body.h"
#include "library/repair.h"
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
  if (fd >= 0) ::flock(fd, LOCK_EX);  // held until renamed: see remove_stale_temporary
  for (size_t done = 0; !err && done < text.size();) {
    const ssize_t k = ::write(fd, text.data() + done, text.size() - done);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0)
      err = errno;
    else
      done += size_t(k);
  }
  if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err) ::unlink(tmp.c_str());
  if (fd >= 0) ::close(fd);
  if (!err) return "";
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

void Library::step(std::string_view name) {
  if (step_hook) step_hook(name);
}

bool Library::writing_here(const std::string& id) {
  std::lock_guard<std::mutex> l(active_mutex_);
  return active_.count(id) != 0;
}

// ---------------------------------------------------------------- new items

namespace {

std::string keep_failure_message(const std::string& failure) {
  std::string words = failure_in_words(failure);
  if (words.empty() || words.back() != '.') words += '.';
  return "Could not keep the picture in the library: " + words;
}

void tell_page(ipc::Shell& shell, const std::string& message) {
  std::string payload;
  json::write_string(payload, message);
  shell.emit_all("library-error", payload);
}

// thumb.jpg made from original.png when it is missing.
void ensure_thumbnail(const Path& folder) {
  if (is_regular_here(folder / "thumb.jpg")) return;
  std::optional<std::string> bytes = read_item_file(folder / "original.png");
  if (!bytes) return;
  codec::PictureResult pic = codec::decode_picture(as_bytes(*bytes));
  if (pic.ok()) make_thumbnail(pic.picture, folder / "thumb.jpg");
}

}  // namespace

Library::WriterLock::~WriterLock() {
  if (fd >= 0) ::close(fd);
}

ipc::LibraryService::Added Library::add_item(ipc::Env& env, const Path& root, stitch2d::PictureRef picture,
                                             const std::string& source) {
  Made made = make_item(root, *picture, source);
  if (!made.added.error.empty()) {
    tell_page(env.shell, keep_failure_message(made.added.error));
    return made.added;
  }
  writers_.submit([this, root, id = made.added.id, picture = std::move(picture), shell = &env.shell, lock = made.lock] {
    item_writer(root, id, picture, shell, lock);
  });
  return made.added;
}

ipc::LibraryService::Added Library::add_item(const Path& root, stitch2d::PictureRef picture,
                                             const std::string& source) {
  Made made = make_item(root, *picture, source);
  if (!made.added.error.empty()) return made.added;
  writers_.submit([this, root, id = made.added.id, picture = std::move(picture), lock = made.lock] {
    item_writer(root, id, picture, nullptr, lock);
  });
  return made.added;
}

ipc::LibraryService::Added Library::add_item_now(const Path& root, const stitch2d::PictureRef& picture,
                                                 const std::string& source) {
  Made made = make_item(root, *picture, source);
  if (!made.added.error.empty()) return made.added;
  if (std::string failure = item_writer(root, made.added.id, picture, nullptr, std::move(made.lock)); !failure.empty())
    return {"", failure};
  return made.added;
}

Library::Made Library::make_item(const Path& root, const stitch2d::Picture& picture, const std::string& source) {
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
  if (err) return {{"", "could not write " + (folder / "item.json").string() + ": " + os_error(err)}, nullptr};
  // Taken before the record exists: no listing of another process ever sees the item
  // marked "writing" without its writer's lock held.
  auto lock = std::make_shared<WriterLock>(hold_writer_lock(folder));
  item.source = source;
  item.modified = item.created;
  item.w = picture.w;
  item.h = picture.h;
  item.writing = true;
  {
    std::lock_guard<std::mutex> l(active_mutex_);
    active_.insert(item.id);
  }
  if (std::string e = write_birth_record(folder, item_file_text(item)); !e.empty()) {
    remove_tree(folder);
    std::lock_guard<std::mutex> l(active_mutex_);
    active_.erase(item.id);
    return {{"", e}, nullptr};
  }
  return {{item.id, ""}, std::move(lock)};
}

std::string Library::item_writer(const Path& root, const std::string& id, const stitch2d::PictureRef& picture,
                                 ipc::Shell* shell, std::shared_ptr<WriterLock> lock) {
  const Path folder = root / "items" / id;
  step("writer:start");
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
  std::string thumb_failure;
  if (failure.empty()) {
    codec::BytesResult jpeg = thumbnail_jpeg(*picture);
    if (!jpeg.ok()) {
      thumb_failure = jpeg.error;
    } else {
      ItemLocks::Guard g = locks_.lock(id);
      thumb_failure = write_atomic(folder / "thumb.jpg", jpeg.bytes);
    }
  }
  Settled how = Settled::Listed;
  {
    ItemLocks::Guard g = locks_.lock(id);
    if (failure.empty()) {
      // Read again: a name, tags or a project saved meanwhile stay.
      ItemRead r = read_item(root, id);
      if (r.ok()) {
        r.item.writing = false;
        write_item(root, id, r.item);
      }
    } else {
      // No picture: the item must not claim to be one. What the user added meanwhile stays.
      Item settled;
      how = settle(root, id, &settled);
    }
  }
  fsync_folder(root / "items");  // the item folder's own entry
  {
    std::lock_guard<std::mutex> l(active_mutex_);
    active_.erase(id);
  }
  lock.reset();
  if (const std::string& reported = failure.empty() ? thumb_failure : failure; !reported.empty()) {
    const std::string line = "library: could not keep " + id + ": " + reported + "\n";
    std::fputs(line.c_str(), stderr);
  }
  // An item purged while it was written is no failure the user needs to hear of.
  if (!failure.empty() && shell && how != Settled::Unreadable) {
    std::string message = keep_failure_message(failure);
    if (how == Settled::Recovered) message += " Its edited version is kept in its place.";
    tell_page(*shell, message);
    shell->emit_all("library-changed", "null");
  }
  return failure;
}

// ---------------------------------------------------------------- listing

Library::Settled Library::settle(const Path& root, const std::string& id, Item* item) {
  ItemRead r = read_item(root, id);
  if (!r.ok()) return Settled::Unreadable;
  const Path folder = root / "items" / id;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // A link in place of an item folder: shown as it is, never written through.
    if (!is_regular_here(folder / "original.png")) return Settled::Kept;
    *item = std::move(r.item);
    return Settled::Listed;
  }
  // A project save cut short is finished first: its base may be the picture to keep.
  finish_pending_pair(folder);
  if (is_regular_here(folder / "original.png")) {
    ensure_thumbnail(folder);
    if (r.item.writing) {
      r.item.writing = false;
      write_item(root, id, r.item);
    }
    *item = std::move(r.item);
    return Settled::Listed;
  }
  // The editor saved a base or an edited picture before the original was stored: that
  // picture becomes the item's, so the user's work shows and opens.
  // edited.png holds the project's marks drawn in: they must not come back as marks over it.
  if (std::optional<EditsPicture> edits = picture_from_edits(folder);
      edits && (!edits->flattened || set_aside_flattened_edits(folder).empty())) {
    codec::BytesResult png = codec::encode_png(edits->picture);
    if (png.ok() && write_atomic(folder / "original.png", png.bytes).empty()) {
      make_thumbnail(edits->picture, folder / "thumb.jpg");
      r.item.w = edits->picture.w;
      r.item.h = edits->picture.h;
      r.item.writing = false;
      if (edits->flattened) r.item.in_progress = false;  // no project stays with it
      write_item(root, id, r.item);
      *item = std::move(r.item);
      return Settled::Recovered;
    }
  }
  if (holds_users_files(folder)) {
    // Never removed: the user's marks or files stay where they are, unlisted.
    if (r.item.writing) {
      r.item.writing = false;
      write_item(root, id, r.item);
    }
    return Settled::Kept;
  }
  remove_tree(folder);
  return Settled::Removed;
}

void Library::note_picture(const std::string& id, std::optional<bool> has_picture) {
  std::lock_guard<std::mutex> l(seen_mutex_);
  if (has_picture)
    seen_[id] = *has_picture;
  else
    seen_.erase(id);
}

bool Library::sweep(const Path& root, const std::string& id) {
  {
    std::lock_guard<std::mutex> l(seen_mutex_);
    if (auto it = seen_.find(id); it != seen_.end()) return it->second;
  }
  ItemLocks::Guard g = locks_.lock(id);
  const Path folder = root / "items" / id;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return is_regular_here(folder / "original.png");  // a link: looked at, never cleared through
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  std::vector<std::string> stale;
  bool pair = false;
  bool picture = false;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (is_our_temporary(name)) stale.emplace_back(name);
    pair = pair || name == ".tb-pair" || name == ".tb-pair.tmp";
    if (name == "original.png")
      picture = e->d_type == DT_REG || (e->d_type == DT_UNKNOWN && is_regular_here(folder / "original.png"));
  }
  ::closedir(dir);
  for (const std::string& name : stale) remove_stale_temporary(folder, name);
  if (pair) finish_pending_pair(folder);
  if (picture) ensure_thumbnail(folder);
  note_picture(id, picture);
  return picture;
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
        note_picture(key, std::nullopt);
        continue;
      }
      if (!again.ok()) continue;
      item = std::move(again.item);
    }
    // Being written, here or by a live writer of another process: shown as being saved.
    // Where the file system cannot tell, a mark is trusted for its grace, never beyond
    // and never from the future.
    if (writing_here(key)) {
      items.push_back(std::move(item));
      continue;
    }
    if (item.writing) {
      const Writer writer = writer_of(folder);
      const bool fresh = item.modified <= now && now - item.modified <= kWritingGraceMs;
      if (writer == Writer::Alive || (writer == Writer::Unknown && fresh)) {
        items.push_back(std::move(item));
        continue;
      }
    }
    // Otherwise an item is listed only with its picture; a writer that died, failed or
    // stamped its record from a clock set ahead holds nothing up.
    if (!sweep(root, key) || item.writing) {
      ItemLocks::Guard g = locks_.lock(key);
      Item settled;
      const Settled how = writing_here(key) ? Settled::Unreadable : settle(root, key, &settled);
      if (how == Settled::Listed || how == Settled::Recovered) items.push_back(std::move(settled));
      note_picture(key, how == Settled::Removed
                            ? std::nullopt
                            : std::optional<bool>(how == Settled::Listed || how == Settled::Recovered));
      continue;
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
  // Only regular files of the item's own folder: a link or a FIFO under these names is
  // no picture of the item's.
  out.edited_base = !original && is_regular_here(dir.path / "base.png");
  std::string error;
  std::optional<std::string> bytes = read_item_file(dir.path / (out.edited_base ? "base.png" : "original.png"), &error);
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
    out.project = read_item_file(dir.path / "project.json");
    if (out.project && !json::valid_utf8(*out.project)) out.project.reset();
  }
  return out;
}

ipc::Reply Library::lib_open(ipc::Env& env, const std::string& id, std::optional<bool> original) {
  std::optional<Path> root = runtime::library_root(env);
  if (!root) return ipc::Reply::error(kNoLibrary);
  ItemRead r = read_item(*root, id);
  if (!r.ok()) return ipc::Reply::error(r.error);
  ItemPicture loaded;
  {
    // The base picture and the project are read as the pair that a save left.
    ItemLocks::Guard g = locks_.lock(id);
    finish_pending_pair(*root / "items" / id);
    loaded = load_item_picture(*root, id, original.value_or(false));
  }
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
      note_picture(id, std::nullopt);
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
    if (base == Base::Write) {
      if (std::string e = check_png_header(body.bytes); !e.empty()) return ipc::Reply::error(e);
      // Stored only when it decodes: the item must open again from it.
      codec::PictureResult pic = codec::decode_picture(body.bytes);
      if (!pic.ok()) return ipc::Reply::error("the base picture could not be read: " + decoder_reason(pic.error));
    }
  }
  std::optional<Path> root = runtime::library_root(env);
  if (!root) return ipc::Reply::error(kNoLibrary);
  const runtime::ItemDir dir = runtime::item_dir(*root, meta->id);
  if (!dir.error.empty()) return ipc::Reply::error(dir.error);
  ItemLocks::Guard g = locks_.lock(meta->id);
  if (base == Base::Keep) {
    if (std::string e = finish_pending_pair(dir.path, step_hook); !e.empty()) return ipc::Reply::error(e);
    if (std::string e = write_atomic(dir.path / "project.json", meta->project); !e.empty()) return ipc::Reply::error(e);
  } else {
    // The marks and the picture they lie on change together, whatever stops the program.
    std::optional<std::span<const uint8_t>> bytes;
    if (base == Base::Write) bytes = std::span<const uint8_t>(body.bytes);
    if (std::string e = save_project_pair(dir.path, meta->project, bytes, step_hook); !e.empty())
      return ipc::Reply::error(e);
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
