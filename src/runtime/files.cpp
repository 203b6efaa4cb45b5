/*
 * Reads whole picture files into memory and tests whether a path lies under a folder. The reader
 * checks type and size on the open descriptor rather than the path, so the file checked is the
 * file read. System errors come back as text from the reader and as false from the folder test.
 */
#include "runtime/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tb::runtime {

namespace {

std::string os_error(int code) {
  char buf[256];
  // GNU strerror_r may return a static text instead of filling buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

FileBytes read_picture_file(const std::string& path, bool follow_links) {
  FileBytes out;
  // Non-blocking open: a FIFO without a writer would otherwise wait for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    out.error = errno == ELOOP && !follow_links ? "not a regular file" : os_error(errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Saved before close, which may overwrite errno. st starts zeroed, so a mode of 0 below means
    // fstat itself failed.
    const int err = errno;
    ::close(fd);
    out.error = S_ISDIR(st.st_mode) ? os_error(EISDIR) : st.st_mode ? "not a regular file" : os_error(err);
    return out;
  }
  if (uint64_t(st.st_size) > kMaxPictureFileBytes) {
    ::close(fd);
    out.error = os_error(EFBIG);
    return out;
  }
  // The size is only a hint for the allocation; the loop reads until end of file, whatever fstat
  // said.
  out.bytes.reserve(size_t(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = os_error(errno);
      out.bytes.clear();
      break;
    }
    if (out.bytes.size() + size_t(n) > kMaxPictureFileBytes) {  // grew while being read
      out.error = os_error(EFBIG);
      out.bytes.clear();
      break;
    }
    out.bytes.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  if (ec) return false;
  // A path ending in a slash has an empty name here, so it is refused like "." and "..".
  const fs::path name = abs.filename();
  if (name.empty() || name == "." || name == "..") return false;
  const fs::path parent = fs::canonical(abs.parent_path(), ec);
  if (ec) return false;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return false;
  // Compares whole components, so /tmp/ab is not inside /tmp/a; a parent equal to the folder
  // passes.
  auto p = parent.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p)
    if (p == parent.end() || *p != *b) return false;
  return true;
}

}  // namespace tb::runtime
