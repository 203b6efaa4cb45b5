// lib_export: copies of items' pictures in a folder the user chose, under names at
// which nothing existed, so that no file of the user's is ever replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "runtime/library_paths.h"
#include "library/library.h"

namespace tb::library {

namespace {

constexpr size_t kStemCodePoints = 100;
// A file name holds at most 255 bytes; the stem leaves room for the largest number that
// unique_path can add and the extension: " (2147483647)" and ".png".
constexpr size_t kNameBytes = 255;
constexpr size_t kStemBytes = kNameBytes - 13 - 4;
constexpr size_t kCopyChunk = size_t(1) << 20;

// The n-th name tried: "<stem>.<ext>" for n = 1, then "<stem> (<n>).<ext>" (no " (1)").
std::string candidate_name(const std::string& stem, const std::string& ext, int n) {
  if (n < 2) return stem + "." + ext;
  return stem + " (" + std::to_string(n) + ")." + ext;
}

// The folder text as given, a slash unless it ends in one, the file name.
std::string in_folder(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + name;
  return folder + "/" + name;
}

struct Copied {
  int err = 0;
  bool reading = false;  // the error came from the source
};

Copied copy_all(int from, int to) {
  std::vector<char> buf(kCopyChunk);
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {errno, true};
    if (n == 0) return {::fsync(to) == 0 ? 0 : errno, false};
    for (ssize_t done = 0; done < n;) {
      const ssize_t k = ::write(to, buf.data() + done, size_t(n - done));
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return {errno, false};
      done += k;
    }
  }
}

}  // namespace

std::string safe_file_stem(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127 || std::string_view("<>:\"/\\|?*").find(char(c)) != std::string_view::npos) {
      out += '_';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '_';  // U+0080..U+009F
      ++i;
    } else {
      out += char(c);
    }
  }
  std::string_view s = trim_white(out);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  if (s.empty()) return "Tamberlyn";
  return std::string(first_bytes(first_code_points(s, kStemCodePoints), kStemBytes));
}

Path unique_path(const Path& folder, const std::string& stem, const std::string& ext) {
  for (int n = 1;; ++n) {
    Path p = folder / candidate_name(stem, ext, n);
    if (!path_exists(p)) return p;
  }
}

ipc::Reply Library::lib_export(ipc::Env& env, const std::vector<std::string>& ids, const std::string& folder) {
  std::optional<Path> root = runtime::library_root(env);
  if (!root) return ipc::Reply::error(kNoLibrary);
  // The folder comes from the page: a relative one would land wherever the program runs.
  if (folder.empty() || folder.front() != '/') return ipc::Reply::error("the export folder must be a full path");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ipc::Reply::error(os_error(ec.value()));
  if (!is_folder(folder)) return ipc::Reply::error(os_error(ENOTDIR));
  std::string answer = "[";
  for (size_t k = 0; k < ids.size(); ++k) {
    ItemRead r = read_item(*root, ids[k]);
    if (!r.ok()) return ipc::Reply::error(r.error);
    const Path dir = *root / "items" / ids[k];
    // Only regular files of the item's own folder: no link is followed out of it, and a
    // FIFO or device under a picture's name never holds the export up.
    const Path edited = dir / "edited.png";
    const Path source = is_regular_here(edited) ? edited : dir / "original.png";
    const std::string stem = safe_file_stem(r.item.name.empty() ? r.item.id : r.item.name);
    std::string why;
    const int in = open_item_file(source, &why);
    if (in < 0) return ipc::Reply::error(source.string() + ": " + why);
    // Each name is claimed by creating the file exclusively: a file that appeared
    // since the last look moves the copy on to the next number.
    std::string target;
    int out = -1;
    for (int n = 1; out < 0; ++n) {
      target = in_folder(folder, candidate_name(stem, "png", n));
      out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (out < 0 && errno != EEXIST) {
        const int err = errno;
        ::close(in);
        return ipc::Reply::error(target + ": " + os_error(err));
      }
    }
    const Copied c = copy_all(in, out);
    ::close(in);
    int err = c.err;
    if (::close(out) != 0 && !err) err = errno;
    if (err) {
      ::unlink(target.c_str());
      // The error names the file it is about: the picture read, or the copy written.
      return ipc::Reply::error((c.reading ? source.string() : target) + ": " + os_error(err));
    }
    if (k) answer += ",";
    json::write_string(answer, lossy_text(target));
  }
  answer += "]";
  return ipc::Reply::json(std::move(answer));
}

}  // namespace tb::library
