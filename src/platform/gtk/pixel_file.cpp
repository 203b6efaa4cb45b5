/*
 * Helpers for handing over raw pixels: pixels_file copies a buffer into a sealed memory file,
 * read_pixel_ask and rows_asked turn a request text into a band of rows that exists in the
 * picture, and rgba_to_xrgb converts pixels for drawing with a tint laid over them. They share no
 * state. On success the caller owns the descriptor from pixels_file and must close it.
 */
#include "platform/gtk/pixel_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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
  // One pwrite may take only part of the data, so the loop goes on from done. A result of 0 counts
  // as failure, or the loop might never end.
  while (ok && done < bytes) {
    const ssize_t n = pwrite(fd, src + done, size_t(bytes - done), off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    if (n > 0) done += uint64_t(n);
  }
  // Sealing has to follow the last write, as F_SEAL_WRITE forbids any more; F_SEAL_SEAL then fixes
  // the set of seals itself.
  if (ok) ok = fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
  if (!ok) {
    // The message is built before close, which may change errno. EIO covers a failure that left
    // errno at 0.
    error = std::string("the picture could not be handed over: ") + std::strerror(errno ? errno : EIO);
    close(fd);
    return -1;
  }
  return fd;
}

namespace {

// A decimal number of at most ten digits that fits 32 bits.
std::optional<uint32_t> read_u32(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
  }
  // Ten digits reach at most 9999999999, which v holds without overflow, so one test at the end is
  // enough.
  if (v > UINT32_MAX) return std::nullopt;
  return uint32_t(v);
}

}  // namespace

std::optional<PixelAsk> read_pixel_ask(std::string_view request) {
  const size_t q = request.find('?');
  PixelAsk ask;
  ask.path = std::string(request.substr(0, q));
  if (ask.path.empty()) return std::nullopt;
  if (q == std::string_view::npos) return ask;
  const std::string_view query = request.substr(q + 1);
  constexpr std::string_view kRows = "rows=";
  // For "a?rows=10-20" the path is a, from is 10 and to is 20. A reversed band passes here and is
  // refused in rows_asked.
  if (query.substr(0, kRows.size()) != kRows) return std::nullopt;
  const std::string_view band = query.substr(kRows.size());
  const size_t dash = band.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<uint32_t> from = read_u32(band.substr(0, dash)), to = read_u32(band.substr(dash + 1));
  if (!from || !to) return std::nullopt;
  ask.from = *from;
  ask.to = *to;
  return ask;
}

std::optional<RowBand> rows_asked(const PixelAsk& ask, uint32_t height) {
  const uint32_t to = std::min(ask.to, height);
  // The end row is exclusive: 10 to 20 at height 15 gives 5 rows from row 10. This test also keeps
  // the subtraction below from wrapping.
  if (ask.from >= to) return std::nullopt;
  return RowBand{ask.from, to - ask.from};
}

void rgba_to_xrgb(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out, int stride, Tint tint) {
  // Each channel through a table: 256 entries, computed once a call.
  uint8_t table[3][256];
  // Adding 127 rounds to nearest: c = 0 under a tint of 255 with alpha 128 gives (0 + 32640 + 127)
  // / 255 = 128. Alpha 0 leaves c unchanged.
  const uint32_t keep = 255u - tint.a;
  const uint8_t over[3] = {tint.r, tint.g, tint.b};
  for (int ch = 0; ch < 3; ++ch)
    for (uint32_t c = 0; c < 256; ++c) table[ch][c] = uint8_t((c * keep + uint32_t(over[ch]) * tint.a + 127) / 255);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = rgba + uint64_t(y) * width * 4;
    uint8_t* row = out + uint64_t(y) * uint64_t(stride);
    for (uint32_t x = 0; x < width; ++x, src += 4) {
      // The source's own alpha is ignored and the top byte is always 0xff. The word is in native
      // byte order, and memcpy needs no alignment of out.
      const uint32_t word =
          0xff000000u | uint32_t(table[0][src[0]]) << 16 | uint32_t(table[1][src[1]]) << 8 | table[2][src[2]];
      std::memcpy(row + uint64_t(x) * 4, &word, 4);
    }
  }
}

}  // namespace tb::gtk
