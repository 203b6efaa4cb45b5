#include "codec/files.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_text(errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return os_text(err);
  }
  out->clear();
  try {
    if (st.st_size > 0) out->reserve(size_t(st.st_size));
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
      out->insert(out->end(), buf, buf + k);
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return os_text(ENOMEM);
  }
  ::close(fd);
  return "";
}

namespace {

// Writes "<path>.tmp" durably, then puts it in place: rename over `path`, or, with
// `exclusive`, only where nothing is (renameat2 RENAME_NOREPLACE, else a hard link,
// which also fails on an existing name).
std::string write_durably(const std::string& path, std::span<const uint8_t> bytes, bool exclusive, bool* exists) {
  std::lock_guard<std::mutex> turn(lock_for(path));
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_text(errno);
  int err = write_all(fd, bytes.data(), bytes.size());
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  bool renamed = false;
  if (!err && !exclusive) {
    if (::rename(tmp.c_str(), path.c_str()) == 0) renamed = true;
    else err = errno;
  }
  if (!err && exclusive) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      renamed = true;
    } else {
      err = errno;
      // File systems without the flag: a link fails on an existing name just the same.
      if (err == EINVAL || err == ENOSYS) err = ::link(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
    }
    if (err == EEXIST && exists) *exists = true;
  }
  if (!renamed) ::unlink(tmp.c_str());
  if (err) return os_text(err);
  // The new name is durable only once the folder's entry is on disk.
  const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return "";
}

}  // namespace

std::string write_file_atomic(const std::string& path, std::span<const uint8_t> bytes) {
  return write_durably(path, bytes, false, nullptr);
}

std::string write_file_exclusive(const std::string& path, std::span<const uint8_t> bytes, bool* exists) {
  if (exists) *exists = false;
  return write_durably(path, bytes, true, exists);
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
