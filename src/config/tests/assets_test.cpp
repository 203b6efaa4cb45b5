/*
 * Tests asset lookup, decompression, request paths and content types, plus the main window's
 * definition. Most asset tests use a small table that Fixture compresses on the spot, including
 * one entry that cannot be decompressed. One test walks the table compiled into the program and
 * checks the order and sizes that the lookup and reports depend on.
 */
#include "config/assets.h"
#include "config/config.h"

#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

using namespace tb::config;

namespace {

std::vector<unsigned char> brotli(std::string_view s) {
  // size goes in as the room available and comes back as the length written, to which the vector
  // is then cut.
  size_t size = BrotliEncoderMaxCompressedSize(s.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small table like the real one, plus one entry whose bytes are not Brotli.
struct Fixture {
  // These buffers are initialised before the constructor body runs, so their addresses are ready
  // for entries. The entries point into them: copying a Fixture would leave the copy's entries
  // pointing at the original's data.
  std::vector<unsigned char> page = brotli("<html>page</html>"), js = brotli("export const x = 1;"),
                             about = brotli("about page"), big = brotli(std::string(100000, 'z'));
  const unsigned char junk[4] = {0xff, 0xff, 0xff, 0xff};
  std::vector<AssetEntry> entries;
  Fixture() {
    // Entries must stay in byte order of their paths, as the binary search expects; put a new one
    // in its sorted place.
    entries = {
        {"/about.html", about.data(), about.size(), 10}, {"/assets/Index-AB.js", js.data(), js.size(), 19},
        {"/big.txt", big.data(), big.size(), 100000},    {"/broken.css", junk, sizeof junk, 4},
        {"/index.html", page.data(), page.size(), 17},
    };
  }
  // The table only points at entries, so the Fixture must outlive it.
  AssetTable table() const { return {entries.data(), entries.size()}; }
};

}  // namespace

TEST(Assets, GetIsExactAndDecompresses) {
  Fixture f;
  EXPECT_EQ(asset_get(f.table(), "/index.html"), std::optional<std::string>("<html>page</html>"));
  EXPECT_EQ(asset_get(f.table(), "/big.txt")->size(), 100000u);  // many 4096-byte steps
  EXPECT_FALSE(asset_get(f.table(), "/INDEX.html"));
  EXPECT_FALSE(asset_get(f.table(), "index.html"));
  EXPECT_FALSE(asset_get(f.table(), "/broken.css"));  // fails to decompress: absent
  EXPECT_FALSE(asset_get(f.table(), ""));
}

TEST(Assets, RequestPathsAndFallbacks) {
  Fixture f;
  struct Case {
    const char* raw;
    const char* served;
  };
  // "/nothing/here" fails as it stands, with ".html" and with "/index.html" before the start page
  // answers. "/%zz" has no valid hex digits, so it is looked up unchanged and ends the same way.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},        // ".html" appended
      {"/about.html/", "/about.html"},  // one trailing slash removed
      {"/assets/Index-AB.js", "/assets/Index-AB.js"},
      {"/assets/%49ndex-AB.js", "/assets/Index-AB.js"},  // percent-decoded
      {"/assets/index-ab.js", "/index.html"},            // case counts; falls back to the page
      {"/nothing/here", "/index.html"},
      {"/broken.css", "/index.html"},  // a broken entry is absent
      {"/%zz", "/index.html"},
  };
  for (const Case& c : cases) {
    auto hit = asset_for_request(f.table(), c.raw);
    // Must be the fatal form, since the next line dereferences hit.
    ASSERT_TRUE(hit) << c.raw;
    EXPECT_EQ(hit->path, c.served) << c.raw;
  }
  auto js = asset_for_request(f.table(), "/assets/Index-AB.js");
  EXPECT_EQ(js->content_type, "text/javascript");  // module scripts need a script type
  EXPECT_EQ(js->bytes, "export const x = 1;");
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/a/b.css"), "text/css");
  EXPECT_EQ(content_type_for("/favicon.png"), "image/png");
  EXPECT_EQ(content_type_for("/x.bin"), "application/octet-stream");
}

// Hex digits count in either case: 4a and 4A are both 74, the letter J. A sequence that is cut
// short or has a wrong digit stays in the text.
TEST(Assets, PercentDecode) {
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_EQ(percent_decode("%4a%4A"), "JJ");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%g0"), "%g0");
}

TEST(Assets, CompiledTableServesTheStartPage) {
  const AssetTable& t = web_assets();
  ASSERT_GT(t.count, 0u);
  // The strict comparison catches duplicate paths as well as wrong order; the binary search needs
  // sorted entries.
  for (size_t i = 1; i < t.count; ++i) EXPECT_LT(t.entries[i - 1].path, t.entries[i].path);
  for (size_t i = 0; i < t.count; ++i) {
    auto bytes = asset_get(t, t.entries[i].path);
    ASSERT_TRUE(bytes) << t.entries[i].path;
    // Decompression does not use plain_size, so a wrong value would show up only here.
    EXPECT_EQ(bytes->size(), t.entries[i].plain_size);
  }
  auto page = asset_for_request(t, "/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->bytes.find("Tamberlyn"), std::string::npos);
  // Compares addresses: the context must refer to the given table itself, not to a copy.
  EXPECT_EQ(build_context(t).assets, &t);
}

TEST(Config, MainWindowDefinition) {
  const WindowDef& w = kMainWindow;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  // \xC2\xB7 is the UTF-8 form of the middle dot. The space after it ends the hex escape, which
  // would otherwise take in any hex digit that followed.
  EXPECT_EQ(w.title, "Tamberlyn \xC2\xB7 By Brackenfjord");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 760);
  EXPECT_EQ(w.min_width, 380);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.drag_drop);
  EXPECT_TRUE(w.create && w.resizable && w.decorations && w.closable);
  EXPECT_FALSE(w.always_on_top || w.skip_taskbar || w.transparent || w.zoom_hotkeys);
  EXPECT_EQ(kVersion, "0.5.0");
  // Pins only the length in bytes, so a rewording of equal length would pass.
  EXPECT_EQ(kDescription.size(), 92u);
}
