#include "codec/files.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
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

std::string read_file(const std::string& path, Bytes* out, Links links) {
  // Non-blocking open: a FIFO without a writer would otherwise wait for ever.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return errno == ELOOP && links == Links::Refuse ? "not a regular file" : os_text(errno);
  struct stat st {};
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

namespace {

// Writes a temporary file durably, then puts it in place: rename over `path`, or, with
// `exclusive`, only where nothing is (renameat2 RENAME_NOREPLACE, else a hard link,
// which also fails on an existing name).
std::string write_durably(const std::string& path, std::span<const uint8_t> bytes, bool exclusive, bool* exists) {
  std::lock_guard<std::mutex> turn(lock_for(path));
  const std::string folder = folder_of(path);
  // A fresh name made exclusively: a link or a user's file that happens to carry the
  // temporary name is never followed or replaced, and a target name at the file
  // system's length limit still leaves room for it.
  std::string tmp = (folder == "/" ? "" : folder) + "/.tb-XXXXXX.tmp";
  const int fd = ::mkostemps(tmp.data(), 4, O_CLOEXEC);
  if (fd < 0) return os_text(errno);
  // Locked until the file is in place or gone: whoever clears the temporaries that a
  // killed writer left behind passes over one whose writer still lives.
  ::flock(fd, LOCK_EX);
  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~process_umask());
  int err = ::fchmod(fd, mode) != 0 ? errno : 0;
  if (!err) err = write_all(fd, bytes.data(), bytes.size());
  if (!err && ::fsync(fd) != 0) err = errno;
  bool renamed = false;
  if (!err && !exclusive) {
    if (::rename(tmp.c_str(), path.c_str()) == 0)
      renamed = true;
    else
      err = errno;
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
  ::close(fd);  // after fsync a close has nothing left to report
  if (err) return os_text(err);
  // The new name is durable only once the folder's entry is on disk.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

namespace {

using Encode = BytesResult (*)(const Picture&);

BytesResult jpeg_on_white(const Picture& p) { return encode_jpeg(flatten_on_background(p, Rgb{}), 90); }
BytesResult bmp_on_white(const Picture& p) { return encode_bmp(flatten_on_background(p, Rgb{})); }

// The encoder an extension stands for, or the reason there is none.
Encode encoder_for(const std::string& path, std::string* why) {
  const std::string ext = lower_extension(path);
  if (ext == "png") return encode_png_compact;
  if (ext == "jpg" || ext == "jpeg") return jpeg_on_white;
  if (ext == "bmp") return bmp_on_white;
  if (ext == "gif") return encode_gif;
  if (ext == "tif" || ext == "tiff") return encode_tiff;
  if (ext == "webp") return encode_webp_lossless;
  if (ext == "ico") return encode_ico;
  if (ext == "tga") return encode_tga;
  if (ext == "ppm" || ext == "pnm") return encode_pam;
  if (ext == "qoi") return encode_qoi;
  *why = ext.empty() ? "the file name has no extension to choose a picture format"
                     : "no picture format is known for the extension \"." + ext + "\"";
  return nullptr;
}

}  // namespace

std::string check_save_path(const std::string& path) {
  std::string why;
  if (!encoder_for(path, &why)) return "could not save " + path + ": " + why;
  const std::string folder = folder_of(path);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return "could not save " + path + ": " + os_text(errno);
  if (!S_ISDIR(st.st_mode)) return "could not save " + path + ": " + os_text(ENOTDIR);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return "could not save " + path + ": " + os_text(errno);
  return "";
}

std::string save_picture(const std::string& path, const Picture& p) {
  std::string why;
  const Encode encode = encoder_for(path, &why);
  if (!encode) return "could not save " + path + ": " + why;
  const BytesResult r = encode(p);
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
