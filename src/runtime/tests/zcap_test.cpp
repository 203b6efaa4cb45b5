/*
 * Tests the picture scheme by calling its functions directly on state that the fixture and each
 * test fill in: a frozen screen, a map of results and a library folder on disk. Encoded answers
 * are checked down to header order and body bytes, while picture_at is checked for handing back
 * the very object that was stored. Refused paths go through expect_404, which also demands an
 * empty body.
 */
#include "runtime/zcap.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "fakes.h"
#include "runtime/codec_bridge.h"
#include "runtime/zcap_bmp.h"

namespace tb::runtime::testing {

using commands::testing::DispatcherTest;

using ipc::Env;
using ipc::Header;
namespace {

// A 404 has no Content-Type and no Cache-Control; same() compares the whole list, so an extra
// header fails too.
const std::vector<Header> kNotFoundHeaders{{"Access-Control-Allow-Origin", "*"}};

std::vector<Header> ok_headers(const char* type) {
  return {{"Content-Type", type}, {"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}};
}

// Order counts as well as content, because SchemeResponse lists its headers in the order they must
// be sent.
bool same(const std::vector<Header>& a, const std::vector<Header>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
  return true;
}

// Reads four bytes, lowest first. Going through uint8_t keeps a negative char from being
// sign-extended over the higher bytes. The caller makes sure that at + 3 is inside the string.
uint32_t u32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

struct ZcapTest : DispatcherTest {
  Env& env() { return d().env(); }
  void expect_404(const std::string& path) {
    SchemeResponse r = serve_picture(env(), path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_TRUE(same(r.headers, kNotFoundHeaders)) << path;
    EXPECT_TRUE(r.body.empty()) << path;
  }
  // Replaces the capture session with a new one holding a w by h picture. Each channel gets its
  // own value, so swapped channels show up. The red index would wrap after 256 pixels; the largest
  // picture used here has 33.
  void frozen(uint32_t w, uint32_t h) {
    stitch2d::Picture p = stitch2d::Picture::white(w, h);
    for (size_t i = 0; i < p.bytes.size(); i += 4) {
      p.bytes[i] = uint8_t(i / 4);    // red: pixel index
      p.bytes[i + 1] = 0x80;          // green
      p.bytes[i + 2] = uint8_t(200);  // blue
      p.bytes[i + 3] = 7;             // alpha, dropped
    }
    state.capture.with([&](auto& s) {
      s = state::CaptureSession{};
      s->frozen = std::make_shared<const stitch2d::Picture>(std::move(p));
    });
  }
};

TEST_F(ZcapTest, ShotIsATopDownBitmap) {
  expect_404("/shot");
  struct Case {
    uint32_t w, h, stride;
  };
  // The strides are 3 * w rounded up to a multiple of 4: width 1 gives 3 -> 4, width 4 gives 12
  // with no padding, width 3 gives 9 -> 12, width 5 gives 15 -> 16 and width 11 gives 33 -> 36.
  for (const Case& c : {Case{1, 2, 4}, Case{4, 2, 12}, Case{3, 1, 12}, Case{5, 2, 16}, Case{11, 3, 36}}) {
    frozen(c.w, c.h);
    for (const char* path : {"/shot", "/shot?t=1765000000000"}) {
      SchemeResponse r = serve_picture(env(), path);
      ASSERT_EQ(r.status, 200);
      EXPECT_TRUE(same(r.headers, ok_headers("image/bmp")));
      const std::string& b = r.body;
      ASSERT_EQ(b.size(), 54u + c.stride * c.h);
      EXPECT_EQ(b.substr(0, 2), "BM");
      EXPECT_EQ(u32(b, 2), b.size());
      EXPECT_EQ(u32(b, 6), 0u);
      EXPECT_EQ(u32(b, 10), 54u);
      EXPECT_EQ(u32(b, 14), 40u);
      EXPECT_EQ(u32(b, 18), c.w);
      // Read back as signed: a height of 2 is stored as 0xFFFFFFFE, which is -2 and marks the rows
      // as running from the top down.
      EXPECT_EQ(int32_t(u32(b, 22)), -int32_t(c.h));
      EXPECT_EQ(u32(b, 26), 1u | 24u << 16);  // planes, bits per pixel
      for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(u32(b, at), 0u) << at;
      for (uint32_t y = 0; y < c.h; ++y) {
        for (uint32_t x = 0; x < c.w; ++x) {
          // For the 5 by 2 picture, the pixel at x = 2, y = 1 starts at 54 + 16 + 6 = 76 and its
          // red byte is 1 * 5 + 2 = 7.
          const size_t p = 54 + y * c.stride + x * 3;
          EXPECT_EQ(uint8_t(b[p]), 200);  // blue first
          EXPECT_EQ(uint8_t(b[p + 1]), 0x80);
          EXPECT_EQ(uint8_t(b[p + 2]), uint8_t(y * c.w + x));  // red last; the top row first
        }
        // The bytes between the last pixel and the end of the row must be zero.
        for (size_t p = 54 + y * c.stride + c.w * 3; p < 54 + (y + 1) * c.stride; ++p) EXPECT_EQ(b[p], 0);
      }
    }
  }
  // A session is still in place here, so these fail on the path alone: the match is exact and
  // case-sensitive.
  expect_404("/shot/");
  expect_404("/shots");
  expect_404("/SHOT");
}

TEST_F(ZcapTest, Results) {
  auto pic = std::make_shared<const stitch2d::Picture>(stitch2d::Picture::white(2, 3));
  // The second key is the largest uint32_t, the highest number a result path can name.
  state.results.with([&](state::ResultMap& m) {
    m[7] = pic;
    m[4294967295u] = pic;
  });
  for (const char* path : {"/result/7", "/result/+7", "/result/007", "/result/4294967295"}) {
    SchemeResponse r = serve_picture(env(), path);
    ASSERT_EQ(r.status, 200) << path;
    EXPECT_TRUE(same(r.headers, ok_headers("image/png")));
    // PNG keeps pixels exactly, so the decoded bytes can be compared with the stored ones.
    Decoded got = decode_picture(r.body);
    ASSERT_TRUE(got.picture) << got.error;
    EXPECT_EQ(got.picture->bytes, pic->bytes);
  }
  // 4294967296 is one past the limit. The twenty nines would overflow even 64 bits, so a range
  // check made only after the last digit could be fooled by a wrapped value. "/result/8" is well
  // formed but has no entry.
  for (const char* path : {"/result/", "/result/+", "/result/-7", "/result/7a", "/result/ 7", "/result/4294967296",
                           "/result/99999999999999999999", "/result/8", "/result", "/results/7", "/", "", "/lib"})
    expect_404(path);
  drop_result(env(), 7);
  expect_404("/result/7");
}

// The pixel pipe's pictures: the same entries as the scheme's, handed over as they are.
TEST_F(ZcapTest, PicturesForThePixelPipe) {
  // picture_at waits on this service for "/shot", so it must point to the fake before the first
  // call.
  services.capture = &capture;
  std::vector<std::string> awaited;
  // The overlay may ask before the grab: the session is there once the wait ends.
  capture.on_await = [&](const std::string& window) {
    awaited.push_back(window);
    // The session is first created inside the wait, so a lookup made before waiting would find
    // nothing.
    frozen(3, 2);
  };
  stitch2d::PictureRef shot = picture_at(env(), "overlay-4", "/shot?t=1");
  ASSERT_TRUE(shot);
  EXPECT_EQ(awaited, std::vector<std::string>{"overlay-4"});
  EXPECT_EQ(shot, state.capture.with([](auto& s) { return s->frozen; }));  // the picture itself, no copy

  auto pic = std::make_shared<const stitch2d::Picture>(stitch2d::Picture::white(2, 3));
  state.results.with([&](state::ResultMap& m) { m[7] = pic; });
  // These compare pointers, not pixels: each spelling of 7 must lead to the same shared picture.
  for (const char* path : {"/result/7", "/result/007", "/result/+7"})
    EXPECT_EQ(picture_at(env(), "main", path), pic) << path;
  // Library paths give null here although serve_picture answers them, since picture_at handles
  // only the frozen screen and results.
  for (const char* path : {"/result/8", "/result/7a", "/result/", "/result/-7", "/lib/x/thumb", "/shots", "/", ""})
    EXPECT_FALSE(picture_at(env(), "main", path)) << path;
  drop_result(env(), 7);
  EXPECT_FALSE(picture_at(env(), "main", "/result/7"));
  // With the session gone and no callback to make a new one, the wait ends with nothing to return.
  state.capture.with([](auto& s) { s.reset(); });
  capture.on_await = nullptr;
  EXPECT_FALSE(picture_at(env(), "overlay-4", "/shot"));
}

TEST_F(ZcapTest, LibraryFiles) {
  const std::filesystem::path items = tmp.path / "Pictures" / "Tamberlyn" / "Library" / "items";
  write_file(items / "100-1" / "thumb.jpg", "thumb");
  write_file(items / "100-1" / "original.png", "original");
  write_file(items / "200-2" / "thumb.jpg", "thumb2");
  write_file(items / "200-2" / "edited_thumb.jpg", "edited thumb");
  write_file(items / "200-2" / "edited.png", "edited");
  write_file(items / "200-2" / "original.png", "original2");
  std::filesystem::create_directories(items / "300-3" / "edited_thumb.jpg");  // a folder does not count
  write_file(items / "300-3" / "thumb.jpg", "thumb3");
  struct Case {
    const char* path;
    const char* type;
    const char* body;
  };
  // Item 100-1 has no edited file, so "edited" falls back to the original. Item 200-2 has both, so
  // the edited files win, except for "original", which ignores edits.
  const Case cases[] = {
      {"/lib/100-1/thumb", "image/jpeg", "thumb"},      {"/lib/100-1/edited", "image/png", "original"},
      {"/lib/100-1/original", "image/png", "original"}, {"/lib/200-2/thumb", "image/jpeg", "edited thumb"},
      {"/lib/200-2/edited", "image/png", "edited"},     {"/lib/200-2/original", "image/png", "original2"},
      {"/lib/300-3/thumb", "image/jpeg", "thumb3"},
  };
  for (const Case& c : cases) {
    SchemeResponse r = serve_picture(env(), c.path);
    ASSERT_EQ(r.status, 200) << c.path;
    EXPECT_TRUE(same(r.headers, ok_headers(c.type))) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  // The kind is everything after the first slash, so "thumb/" and "thumb/x" match nothing. "%2D"
  // is not decoded to a dash, and 300-3 exists but has no original.
  for (const char* path : {"/lib/100-1", "/lib/100-1/", "/lib//thumb", "/lib/100-1/Thumb", "/lib/100-1/thumb/",
                           "/lib/100-1/thumb/x", "/lib/999-9/thumb", "/lib/300-3/original", "/lib/../items/thumb",
                           "/lib/100_1/thumb", "/lib/100%2D1/thumb", "/lib/"})
    expect_404(path);
  // The thumbnail does exist, so the 404 comes from refusing the id and not from a missing file.
  const std::string long_id(64, 'a');
  write_file(items / long_id / "thumb.jpg", "x");
  expect_404("/lib/" + long_id + "/thumb");
}

// Only regular files of the item's own folder are served, and none beyond the size a
// picture file may have: a link leads nowhere, a FIFO holds nothing up, a huge file is 404.
TEST_F(ZcapTest, LibraryFilesThatAreNoPictureFiles) {
  const std::filesystem::path items = tmp.path / "Pictures" / "Tamberlyn" / "Library" / "items";
  write_file(tmp.path / "secret", "secret");
  write_file(items / "100-1" / "original.png", "original");
  // This link is passed over and "edited" falls back to original.png; the linked thumb.jpg below
  // has no other file to fall back to.
  std::filesystem::create_symlink(tmp.path / "secret", items / "100-1" / "edited.png");
  std::filesystem::create_symlink(tmp.path / "secret", items / "100-1" / "thumb.jpg");
  write_file(items / "200-2" / "thumb.jpg", "thumb2");
  // Opening a FIFO for reading normally blocks until a writer comes, so it has to be skipped
  // before any open.
  ASSERT_EQ(::mkfifo((items / "200-2" / "edited_thumb.jpg").c_str(), 0644), 0);
  std::filesystem::create_symlink(tmp.path / "secret", items / "200-2" / "original.png");
  std::filesystem::create_directories(items / "300-3");
  { std::ofstream big(items / "300-3" / "thumb.jpg", std::ios::binary); }
  // At 2 GiB this is still a regular file: it passes the file type check and has to be stopped
  // when it is read.
  std::filesystem::resize_file(items / "300-3" / "thumb.jpg", uint64_t{2} << 30);  // sparse: no disk used
  SchemeResponse edited = serve_picture(env(), "/lib/100-1/edited");
  EXPECT_EQ(edited.status, 200);
  EXPECT_EQ(edited.body, "original");
  EXPECT_EQ(serve_picture(env(), "/lib/200-2/thumb").body, "thumb2");
  for (const char* path : {"/lib/100-1/thumb", "/lib/200-2/original", "/lib/200-2/edited", "/lib/300-3/thumb"})
    expect_404(path);
}

TEST_F(ZcapTest, NoLibraryFolder) {
  // With no known folders there is no library root, so even a well-formed library path is a 404.
  shell.folders.clear();
  expect_404("/lib/100-1/thumb");
}

TEST(ZcapPath, FromAnAddress) {
  EXPECT_EQ(zcap_path("zcap://localhost/shot?t=1"), "/shot");
  EXPECT_EQ(zcap_path("zcap://localhost/result/7#x"), "/result/7");
  // With nothing after the host, or only a query, the path is "/"; text without a scheme is taken
  // as a path already.
  EXPECT_EQ(zcap_path("zcap://localhost"), "/");
  EXPECT_EQ(zcap_path("zcap://localhost?x"), "/");
  EXPECT_EQ(zcap_path("/lib/1/thumb"), "/lib/1/thumb");
}

}  // namespace
}  // namespace tb::runtime::testing
