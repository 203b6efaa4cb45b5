#include "platform/gtk/pixel_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tb::gtk {

int pixels_file(const uint8_t* data, uint64_t bytes, std::string& error) {
  if (!data || bytes == 0 || bytes > kMaxPixelBytes) {
    error = "the picture is too large to hand over";
    return -1;
  }
  const int fd = memfd_create("tamberlyn-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    error = std::string("no memory file for the picture: ") + std::strerror(errno);
    return -1;
  }
  const char* src = reinterpret_cast<const char*>(data);
  uint64_t done = 0;
  bool ok = ftruncate(fd, off_t(bytes)) == 0;
  while (ok && done < bytes) {
    const ssize_t n = pwrite(fd, src + done, size_t(bytes - done), off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    if (n > 0) done += uint64_t(n);
  }
  if (ok) ok = fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
  if (!ok) {
    error = std::string("the picture could not be handed over: ") + std::strerror(errno ? errno : EIO);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tb::gtk
