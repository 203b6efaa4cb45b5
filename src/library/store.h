// The library's disk layer: the clock, atomic file writes with the library's message,
// reads, deletes that never follow links, and the per-item locks that order every
// read-change-write of one item.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tb::library {

using Path = std::filesystem::path;

// Milliseconds since the Unix epoch; 0 for a clock set before 1970.
uint64_t now_ms();
// Tests inject their own clock.
using Clock = std::function<uint64_t()>;

// "<os message> (os error <n>)".
std::string os_error(int err);

// Writes "<target>.tmp", flushes it, renames it over the target and flushes the folder.
// Writers of one target inside the process take turns; a failed write removes the
// temporary file and leaves the target as it was. "" or "could not write <target>: <error>".
std::string write_atomic(const Path& target, std::span<const uint8_t> bytes);
std::string write_atomic(const Path& target, std::string_view bytes);

// The whole file, or the system's error text in *error.
std::optional<std::string> read_whole(const Path& p, std::string* error = nullptr);

// A file of an item folder: the whole of a regular file that is no link, read without
// blocking (a FIFO or device under an item name answers "not a regular file").
std::optional<std::string> read_item_file(const Path& p, std::string* error = nullptr);
// The same file opened for reading: its descriptor, or -1 and the reason in *error.
int open_item_file(const Path& p, std::string* error);

// Queries that follow links and count any failure as "no".
bool is_regular(const Path& p);
bool is_folder(const Path& p);
bool path_exists(const Path& p);
// True for a regular file that is no link.
bool is_regular_here(const Path& p);

// Names of temporary files this program writes: ".tb-XXXXXX.tmp", and "<name>.tmp" of
// the item files, which earlier versions wrote.
bool is_our_temporary(std::string_view name);
// Removes the temporary file `name` of the folder unless a live writer holds it (every
// writer keeps its temporary locked until it is renamed or removed). True when removed.
bool remove_stale_temporary(const Path& folder, const std::string& name);

// An item folder's writer lock: its writer holds it until the item is written, and the
// system lets it go with the process, so a writer killed mid-way is seen as gone at once.
// The descriptor holding the lock, or -1 where the file system has no locks.
int hold_writer_lock(const Path& folder);
enum class Writer { Alive, Gone, Unknown };
// Whether some process (this one included) holds the folder's writer lock.
Writer writer_of(const Path& folder);

// The error number of a text ending in "(os error <n>)", else 0.
int os_error_number(std::string_view text);

// Removes p and, when it is a real folder, everything in it. A link (at the top or
// anywhere inside) is removed itself; nothing it points to is touched. "" or os_error.
std::string remove_tree(const Path& p);

// One lock per item folder, held for a read-change-write of that item's files.
class ItemLocks {
 public:
  class Guard {
   public:
    Guard(ItemLocks* owner, std::string key, std::shared_ptr<std::mutex> m);
    Guard(Guard&&) = default;
    ~Guard();

   private:
    ItemLocks* owner_;
    std::string key_;
    std::shared_ptr<std::mutex> mutex_;
    std::unique_lock<std::mutex> lock_;
  };
  // Blocks until no other holder of this item's lock remains.
  Guard lock(const std::string& item);

 private:
  friend class Guard;
  void release(const std::string& key);
  std::mutex table_mutex_;
  std::unordered_map<std::string, std::pair<std::shared_ptr<std::mutex>, int>> table_;
};

// Unicode White_Space at both ends removed.
std::string_view trim_white(std::string_view s);
// The first n code points of valid UTF-8 text.
std::string_view first_code_points(std::string_view s, size_t n);
// At most n bytes of valid UTF-8 text, cut before a character that would not fit whole.
std::string_view first_bytes(std::string_view s, size_t n);
// Bytes as UTF-8 with invalid parts replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

}  // namespace tb::library
