#include "platform/gtk/pixel_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tb::gtk {
namespace {

TEST(PixelFile, HoldsThePixelsAndCannotChange) {
  std::vector<uint8_t> px(3 * 2 * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + 1);
  std::string error;
  const int fd = pixels_file(px.data(), px.size(), error);
  ASSERT_GE(fd, 0) << error;
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), px.size());
  void* map = mmap(nullptr, px.size(), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(map), static_cast<uint8_t*>(map) + px.size()), px);
  munmap(map, px.size());
  // Whoever receives it maps a file that stays as it was handed over.
  const uint8_t b = 0;
  EXPECT_EQ(pwrite(fd, &b, 1, 0), -1);
  EXPECT_NE(ftruncate(fd, 4), 0);
  EXPECT_NE(ftruncate(fd, off_t(px.size() * 2)), 0);
  EXPECT_EQ(fcntl(fd, F_GET_SEALS) & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL),
            F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  close(fd);
}

TEST(PixelFile, RefusesNothingAndTooMuch) {
  const uint8_t one[4] = {1, 2, 3, 4};
  struct Case {
    const uint8_t* data;
    uint64_t bytes;
  };
  for (const Case& c : {Case{nullptr, 4}, Case{one, 0}, Case{one, kMaxPixelBytes + 1}}) {
    std::string error;
    EXPECT_EQ(pixels_file(c.data, c.bytes, error), -1) << c.bytes;
    EXPECT_EQ(error, "the picture is too large to hand over");
  }
}

}  // namespace
}  // namespace tb::gtk
