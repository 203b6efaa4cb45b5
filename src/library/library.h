// The picture library: items on disk under the library root, their writers, and the
// library commands. Install one Library in the app's Services.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "ipc/services.h"
#include "ipc/shell.h"
#include "library/item.h"
#include "library/store.h"
#include "library/writer.h"

namespace tb::library {

inline constexpr uint64_t kBinRetentionMs = 2'592'000'000;  // 30 days
// A record marked "writing" whose writer's lock cannot be tested (a file system without
// locks) is honoured this long after its last change, and never when that change lies in
// the future: a clock set back must not hold an item for ever.
inline constexpr uint64_t kWritingGraceMs = 120'000;  // 2 minutes
inline constexpr uint32_t kItemNumbers = 1000;        // the number after the hyphen of an id
// Two writers keep a burst of captures from holding many PNG encoders' buffers at once
// while a long capture does not hold up the next short one.
inline constexpr unsigned kWriterThreads = 2;
// Every number of one millisecond is tried before add_item gives up on a clashing id.
inline constexpr unsigned kIdAttempts = kItemNumbers;

inline const char kNoLibrary[] = "the Tamberlyn library folder could not be opened";

// Newest first: greater "created", then greater id (bytewise); stable.
void sort_items(std::vector<Item>& items);

// The picture lib_open loads: base.png unless `original` (or there is none), else
// original.png, decoded as PNG; with it the project text (unless `original`).
struct ItemPicture {
  stitch2d::PictureRef picture;
  std::optional<std::string> project;
  bool edited_base = false;
  std::string error;
};
ItemPicture load_item_picture(const Path& root, const std::string& id, bool original);

// The file stem for an item's name: forbidden characters to "_", white space trimmed,
// trailing full stops dropped, "Tamberlyn" when empty, at most 100 code points.
std::string safe_file_stem(std::string_view text);
// The first free name in folder: "<stem>.<ext>", then "<stem> (n).<ext>" from n = 2.
Path unique_path(const Path& folder, const std::string& stem, const std::string& ext);

class Library final : public ipc::LibraryService {
 public:
  explicit Library(Clock clock = now_ms, unsigned writer_threads = kWriterThreads);
  ~Library() override;  // finish_writers()

  // Waits for every queued and running item writer; later items are written before
  // add_item returns. The app calls it as it ends.
  void finish_writers();
  // Tests: waits until no writer has work.
  void wait_writers_idle();

  // Tests stop or end the process here: called with the name of each step of a write
  // whose interruption must leave the item whole ("writer:start", "save-project:...").
  std::function<void(std::string_view step)> step_hook;

  // A failure to keep the picture, at once or later in its writer, reaches the pages as
  // "library-error" with a message for the user.
  Added add_item(ipc::Env& env, const Path& root, stitch2d::PictureRef picture, const std::string& source) override;
  // add_item without the application handle (tests), telling nobody.
  Added add_item(const Path& root, stitch2d::PictureRef picture, const std::string& source);
  // The whole item written before it returns: the id once original.png and the record are
  // stored, else the failure, and no item is left (the inbox import).
  Added add_item_now(const Path& root, const stitch2d::PictureRef& picture, const std::string& source);

  ipc::Reply lib_list(ipc::Env& env) override;
  ipc::Reply lib_open(ipc::Env& env, const std::string& id, std::optional<bool> original) override;
  ipc::Reply lib_update(ipc::Env& env, const std::string& id, std::optional<std::string> name,
                        std::optional<std::vector<std::string>> tags) override;
  ipc::Reply lib_bin(ipc::Env& env, const std::vector<std::string>& ids, const std::string& action) override;
  ipc::Reply lib_export(ipc::Env& env, const std::vector<std::string>& ids, const std::string& folder) override;
  ipc::Reply lib_inbox(ipc::Env& env) override;
  ipc::Reply lib_auto_import(ipc::Env& env, std::optional<bool> on) override;
  ipc::Reply lib_save_edited(ipc::Env& env, const std::string& meta, const ipc::Call& call) override;
  ipc::Reply lib_save_project(ipc::Env& env, const std::string& meta, const ipc::Call& call) override;

  // The listing's work on a known root (lib_list without the application handle).
  std::string list_json(const Path& root);
  // edit_item of lib_update.
  ItemRead edit_item(const Path& root, const std::string& id, const std::optional<std::string>& name,
                     const std::optional<std::vector<std::string>>& tags);

 private:
  // The writer lock of a new item's folder (see hold_writer_lock), let go when destroyed.
  struct WriterLock {
    int fd = -1;
    explicit WriterLock(int f) : fd(f) {}
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;
    ~WriterLock();
  };
  struct Made {
    Added added;
    std::shared_ptr<WriterLock> lock;
  };
  // The record of a new item, in a new folder of its own, locked for its writer.
  Made make_item(const Path& root, const stitch2d::Picture& picture, const std::string& source);
  // The body of an item's writer: original.png, thumb.jpg, then "writing" cleared. When
  // the picture cannot be stored the item is settled (below) and the shell, if any, told.
  // "" or the failure.
  std::string item_writer(const Path& root, const std::string& id, const stitch2d::PictureRef& picture,
                          ipc::Shell* shell, std::shared_ptr<WriterLock> lock);

  // What an item folder holds once its writer is gone, made whole. Under the item's lock.
  enum class Settled {
    Listed,     // a picture: original.png, with its thumbnail and "writing" cleared
    Recovered,  // original.png made anew from the user's base or edited picture
    Kept,       // no picture, but the user's files: left alone, not listed
    Removed,    // nothing of the user's and no picture: the folder is gone
    Unreadable  // no record (or no folder): not listed
  };
  Settled settle(const Path& root, const std::string& id, Item* item);
  // The first listing of an item folder in this process clears temporaries left by killed
  // writers, finishes a project save cut short and makes a missing thumbnail. True when
  // the folder held its picture then (or when settled since): later listings trust it.
  bool sweep(const Path& root, const std::string& id);
  void note_picture(const std::string& id, std::optional<bool> has_picture);

  bool writing_here(const std::string& id);
  void step(std::string_view name);

  Clock clock_;
  ItemLocks locks_;
  std::atomic<uint32_t> counter_{0};
  std::mutex active_mutex_;
  std::set<std::string> active_;  // items whose writer is queued or running in this process
  std::mutex seen_mutex_;
  std::unordered_map<std::string, bool> seen_;  // swept item folders: whether they hold their picture
  WriterPool writers_;                          // last: its threads end before the members they use
};

}  // namespace tb::library
