/*
 * Supplies the file, lock and text primitives that item folders rest on. Failures mostly travel as
 * text, empty for success, and the number that os_error puts at the end can be read back by
 * os_error_number. Two kinds of lock are kept apart: ItemLocks serialises threads of this process
 * by item key, while a flock on the item folder tells whoever probes it that a writer is still
 * alive. The trimming and shortening helpers return views into the caller's string and cut on
 * UTF-8 boundaries, so the results last no longer than that string.
 */
#include "library/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "codec/files.h"
#include "ipc/text_codecs.h"

namespace tb::library {

uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would become a huge number if cast
  // unsigned; it is held at 0.
  return ms < 0 ? 0 : uint64_t(ms);
}

// The "(os error N)" ending is a format that os_error_number parses, so the two must change
// together.
std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::string write_atomic(const Path& target, std::span<const uint8_t> bytes) {
  std::string err = codec::write_file_atomic(target.string(), bytes);
  if (err.empty()) return err;
  // The cause stays last, so a number at its end can still be found by os_error_number.
  return "could not write " + target.string() + ": " + err;
}

std::string write_atomic(const Path& target, std::string_view bytes) {
  return write_atomic(target, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> read_whole(const Path& p, std::string* error) {
  codec::Bytes bytes;
  std::string err = codec::read_file(p.string(), &bytes);
  if (!err.empty()) {
    if (error) *error = std::move(err);
    return std::nullopt;
  }
  return std::string(bytes.begin(), bytes.end());
}

// Differs from read_whole in passing Links::Refuse, for files named inside an item folder. The
// error pointer may be null in both.
std::optional<std::string> read_item_file(const Path& p, std::string* error) {
  codec::Bytes bytes;
  std::string err = codec::read_file(p.string(), &bytes, codec::Links::Refuse);
  if (!err.empty()) {
    if (error) *error = std::move(err);
    return std::nullopt;
  }
  return std::string(bytes.begin(), bytes.end());
}

// Returns a descriptor that the caller must close, or -1 with the reason in *error, which must not
// be null here.
int open_item_file(const Path& p, std::string* error) {
  // Not blocking on a FIFO, not following a link out of the item folder.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    *error = errno == ELOOP ? "not a regular file" : os_error(errno);
    return -1;
  }
  struct stat st {};
  // The type is checked on the open descriptor, not the path, so the answer holds for the very
  // file that is handed back.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? os_error(EISDIR) : "not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}

// Uses lstat, so a link to a regular file is refused; is_regular below follows the link and
// accepts it.
bool is_regular_here(const Path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_our_temporary(std::string_view name) {
  // Four characters of ".tb-", six of any kind and four of ".tmp" make 14. The 12 characters of
  // ".tb-pair.tmp" therefore do not match.
  if (name.size() == 14 && name.substr(0, 4) == ".tb-" && name.substr(10) == ".tmp") return true;
  for (std::string_view file :
       {"item.json", "original.png", "thumb.jpg", "edited.png", "edited_thumb.jpg", "project.json", "base.png"})
    if (name.size() == file.size() + 4 && name.substr(0, file.size()) == file && name.substr(file.size()) == ".tmp")
      return true;
  return false;
}

bool remove_stale_temporary(const Path& folder, const std::string& name) {
  const int fd = ::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  bool removed = false;
  // A lock held through another descriptor makes flock fail at once, and the file stays. The
  // unlink happens while our own lock is still held.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
    removed = ::unlink((folder / name).c_str()) == 0;
  ::close(fd);
  return removed;
}

// The returned descriptor is the lock: it lasts until the descriptor is closed, or the process
// ends. -1 means either that the folder could not be opened or that the lock was not obtained.
int hold_writer_lock(const Path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Writer writer_of(const Path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Writer::Unknown;
  Writer w = Writer::Gone;
  // A shared request clashes with a writer's exclusive lock but not with other probes. Any error
  // besides EWOULDBLOCK says nothing about the writer, hence Unknown.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) w = errno == EWOULDBLOCK ? Writer::Alive : Writer::Unknown;
  ::close(fd);  // lets a shared lock taken here go
  return w;
}

int os_error_number(std::string_view text) {
  constexpr std::string_view marker = "(os error ";
  // The last marker counts, as a path earlier in the message could contain the same words. "could
  // not write a: full (os error 28)" gives 28.
  const size_t at = text.rfind(marker);
  if (at == std::string_view::npos || text.back() != ')') return 0;
  int n = 0;
  for (size_t i = at + marker.size(); i + 1 < text.size(); ++i) {
    // Stopping once n passes 100000 keeps the multiplication below far from overflowing an int; 0
    // stands for no usable number.
    if (text[i] < '0' || text[i] > '9' || n > 100000) return 0;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

bool is_regular(const Path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const Path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Follows links, so a link whose target is missing counts as absent.
bool path_exists(const Path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

namespace {

// Empties the folder open as fd (which this call closes). Entries are opened with
// O_NOFOLLOW, so a link met on the way is unlinked, never entered.
int empty_folder(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  // Keeps the first error but goes on, so that as much as possible is removed.
  int first = 0;
  while (dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (::unlinkat(fd, name, 0) == 0) continue;
    // unlinkat on a directory fails with EISDIR on Linux and EPERM under POSIX; only these two
    // lead to the attempt to enter it. ENOENT means the entry has already gone, which is the
    // result wanted.
    if (errno != EISDIR && errno != EPERM) {
      if (!first && errno != ENOENT) first = errno;
      continue;
    }
    const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      if (!first) first = errno;
      continue;
    }
    if (int err = empty_folder(sub); err && !first) first = err;
    if (::unlinkat(fd, name, AT_REMOVEDIR) != 0 && !first && errno != ENOENT) first = errno;
  }
  ::closedir(dir);
  return first;
}

}  // namespace

std::string remove_tree(const Path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return os_error(errno);
  // A link given as the path itself is unlinked and its target left alone.
  if (!S_ISDIR(st.st_mode)) return ::unlink(p.c_str()) == 0 ? "" : os_error(errno);
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  const int err = empty_folder(fd);
  if (err) return os_error(err);
  return ::rmdir(p.c_str()) == 0 ? "" : os_error(errno);
}

// Waits here for the item's mutex, after lock() has let the table go, so a wait on one item does
// not block the others. mutex_ has to be initialised before lock_.
ItemLocks::Guard::Guard(ItemLocks* owner, std::string key, std::shared_ptr<std::mutex> m)
    : owner_(owner), key_(std::move(key)), mutex_(std::move(m)), lock_(*mutex_) {}

ItemLocks::Guard::~Guard() {
  // A guard that no longer owns its lock must not release, or the item's count would drop twice.
  if (!owner_ || !lock_.owns_lock()) return;
  lock_.unlock();
  owner_->release(key_);
}

ItemLocks::Guard ItemLocks::lock(const std::string& item) {
  std::shared_ptr<std::mutex> m;
  {
    std::lock_guard<std::mutex> l(table_mutex_);
    auto& slot = table_[item];
    if (!slot.first) slot.first = std::make_shared<std::mutex>();
    // Counted before the wait begins, so the entry outlives the current holder while anyone is
    // queued. Otherwise a newcomer would get a fresh mutex and run beside the waiter.
    ++slot.second;
    m = slot.first;
  }
  return Guard(this, item, std::move(m));
}

void ItemLocks::release(const std::string& key) {
  std::lock_guard<std::mutex> l(table_mutex_);
  auto it = table_.find(key);
  if (it != table_.end() && --it->second.second == 0) table_.erase(it);
}

namespace {

// Decodes one UTF-8 sequence of valid text at s[i]; returns its length.
size_t seq_len(unsigned char c) { return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

uint32_t code_point(std::string_view s, size_t i, size_t* len) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = seq_len(c);
  // A sequence cut short by the end of the text is taken as a single byte, so no read goes past
  // the end.
  if (i + n > s.size()) n = 1;
  *len = n;
  if (n == 1) return c;
  // The mask keeps the lead byte's payload bits. For C2 A0, n is 2 and the mask 0x1F: 0x02 shifted
  // by six is 0x80, and adding 0x20 gives 0xA0, a no-break space.
  uint32_t cp = c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool white(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string_view trim_white(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len = 0;
    if (!white(code_point(s, begin, &len))) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    // Going backwards, continuation bytes (10xxxxxx) are stepped over to reach the lead byte, so a
    // multi-byte space is judged whole.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t len = 0;
    if (!white(code_point(s, start, &len))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Counts code points, not bytes or visible characters: a letter with a separate combining accent
// uses up two. Shorter text comes back whole.
std::string_view first_code_points(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    size_t len = 0;
    code_point(s, i, &len);
    i += len;
  }
  return s.substr(0, i);
}

// At most n bytes, moved back if the cut falls inside a character: "aé" is 61 C3 A9, so n = 2
// lands on A9, steps back to C3 and returns "a".
std::string_view first_bytes(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

std::string lossy_text(std::string_view bytes) { return ipc::utf8_lossy(bytes); }

}  // namespace tb::library
