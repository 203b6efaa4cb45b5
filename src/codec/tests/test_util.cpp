/*
 * Supplies the codec tests with stored pictures, generated pictures and a way to compare them.
 * Both fixture readers build their paths from fixture_dir and load whole files through slurp. A
 * test can decode the bytes of a fixture and measure the result with max_diff against expected_for
 * or pattern.
 */
#include "codec/tests/test_util.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tb::codec::test {

std::string fixture_dir() {
  const char* src = std::getenv("TB_SOURCE_DIR");
  return std::string(src ? src : ".") + "/src/codec/tests/";
}

static Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Throws rather than returning no bytes, so a wrong directory is not mistaken for an empty
  // fixture.
  if (!in) throw std::runtime_error("missing test file " + path);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes read_fixture(const std::string& name) { return slurp(fixture_dir() + "fixtures/" + name); }

Picture expected_for(const std::string& name) {
  Bytes b = slurp(fixture_dir() + "expected/" + name + ".rgba");
  // Little-endian: bytes 44 1 0 0 give 44 + 256 = 300.
  const uint32_t w = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
  const uint32_t h = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
  return Picture::make(w, h, Bytes(b.begin() + 8, b.end()));
}

Picture pattern(uint32_t w, uint32_t h, bool with_alpha) {
  Picture p = Picture::white(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = p.row(y) + size_t(x) * 4;
      px[0] = uint8_t(x * 7 + y * 3);
      px[1] = uint8_t((x / 3) * 40 + y);
      px[2] = uint8_t((x ^ y) * 5);
      px[3] = with_alpha ? uint8_t((x + y) * 29) : 255;
    }
  return p;
}

int max_diff(const Picture& a, const Picture& b) {
  // 1000 exceeds the largest possible byte difference, 255, so a size mismatch fails every byte
  // tolerance.
  if (a.w != b.w || a.h != b.h) return 1000;
  int d = 0;
  for (size_t i = 0; i < a.bytes.size(); ++i) d = std::max(d, std::abs(int(a.bytes[i]) - int(b.bytes[i])));
  return d;
}

}  // namespace tb::codec::test
