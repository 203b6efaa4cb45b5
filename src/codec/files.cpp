#include "codec/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "codec/encoders.h"
#include "codec/internal.h"

namespace tb::codec {

namespace {

std::string os_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Writers of one path take turns; paths share one of these locks by hash.
std::mutex& lock_for(const std::string& path) {
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string>{}(path) % locks.size()];
}

int write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n > (size_t(1) << 30) ? (size_t(1) << 30) : n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += k;
    n -= size_t(k);
  }
  return 0;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The kernel reports the umask without changing it; umask() itself would have to
// set it and put it back, racing other threads' file creation.
mode_t process_umask() {
  static const mode_t mask = [] {
    mode_t m = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
      char line[256];
      while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "Umask:", 6) == 0) m = mode_t(std::strtoul(line + 6, nullptr, 8));
      std::fclose(f);
    }
    return m;
  }();
  return mask;
}

std::string lower_extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

}  // namespace

std::string read_file(const std::string& path, Bytes* out) {
  // Non-blocking open: a FIFO without a writer would otherwise wait for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return os_text(errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return os_text(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? os_text(EISDIR) : "not a regular file";
  }
  if (uint64_t(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    return os_text(EFBIG);
  }
  out->clear();
  try {
    out->reserve(size_t(st.st_size));
    uint8_t buf[1 << 16];
    for (;;) {
      const ssize_t k = ::read(fd, buf, sizeof buf);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) {
        const int err = errno;
        ::close(fd);
        return os_text(err);
      }
      if (k == 0) break;
      if (out->size() + size_t(k) > kMaxFileBytes) {  // grew while being read
        ::close(fd);
        out->clear();
        return os_text(EFBIG);
      }
      out->insert(out->end(), buf, buf + k);
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return os_text(ENOMEM);
  }
  ::close(fd);
  return "";
}

std::string write_file_atomic(const std::string& path, std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> turn(lock_for(path));
  const std::string folder = folder_of(path);
  // A fresh name made exclusively: a link or a user's file that happens to carry the
  // temporary name is never followed or replaced, and a target name at the file
  // system's length limit still leaves room for it.
  std::string tmp = (folder == "/" ? "" : folder) + "/.tb-XXXXXX.tmp";
  const int fd = ::mkostemps(tmp.data(), 4, O_CLOEXEC);
  if (fd < 0) return os_text(errno);
  struct stat old{};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~process_umask());
  int err = ::fchmod(fd, mode) != 0 ? errno : 0;
  if (!err) err = write_all(fd, bytes.data(), bytes.size());
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return os_text(err);
  }
  // The rename is durable only once the folder's entry is on disk.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return "";
}

std::string save_picture(const std::string& path, const Picture& p) {
  const std::string ext = lower_extension(path);
  const Rgb white{};
  BytesResult r;
  if (ext == "png") r = encode_png_export(p);
  else if (ext == "jpg" || ext == "jpeg") r = encode_jpeg(flatten_on_background(p, white), 90);
  else if (ext == "bmp") r = encode_bmp(flatten_on_background(p, white));
  else if (ext == "gif") r = encode_gif(p);
  else if (ext == "tif" || ext == "tiff") r = encode_tiff(p);
  else if (ext == "webp") r = encode_webp_lossless(p);
  else if (ext == "ico") r = encode_ico(p);
  else if (ext == "tga") r = encode_tga(p);
  else if (ext == "ppm" || ext == "pnm") r = encode_pam(p);
  else if (ext == "qoi") r = encode_qoi(p);
  else if (ext.empty()) return "could not save " + path + ": the file name has no extension to choose a picture format";
  else return "could not save " + path + ": no picture format is known for the extension \"." + ext + "\"";
  if (!r.ok()) return "could not save " + path + ": " + r.error;
  std::string err = write_file_atomic(path, r.bytes);
  if (!err.empty()) return "could not save " + path + ": " + err;
  return "";
}

PictureResult load_picture_file(const std::string& path) {
  PictureResult r;
  Bytes bytes;
  std::string err = read_file(path, &bytes);
  if (!err.empty()) {
    r.error = "could not open " + path + ": " + err;
    return r;
  }
  r = decode_picture(bytes);
  if (!r.ok() && lower_extension(path) == "tga") {
    PictureResult t;
    err = detail::decode_tga(bytes, &t.picture);
    if (err.empty()) return t;
    r.error = "could not read the picture: " + err;
  }
  return r;
}

}  // namespace tb::codec
