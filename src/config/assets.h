// The web application's files, compiled into the program Brotli-compressed.
// Lookup is by exact path (leading slash, case-sensitive); nothing is cached:
// every get decompresses afresh into a new buffer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tb::config {

struct AssetEntry {
  std::string_view path;  // "/index.html", "/assets/index-xxxx.js"
  const unsigned char* stored;
  size_t stored_size;
  size_t plain_size;  // for reports only; decompression does not trust it
};

// Entries sorted by path (byte order), so lookup is one binary search.
struct AssetTable {
  const AssetEntry* entries;
  size_t count;
};

// The table generated from web/dist at build time.
const AssetTable& web_assets();

// The file's bytes, or nothing when the path is not in the table or its stored
// bytes do not decompress.
std::optional<std::string> asset_get(const AssetTable& table, std::string_view path);

// A page request of the app's own origin: the raw URI path is percent-decoded, one
// trailing slash removed (empty means index.html), then tried as is, with ".html",
// with "/index.html", and finally the start page.
struct AssetHit {
  std::string path;  // the entry that answered
  std::string bytes;
  std::string_view content_type;
};
std::optional<AssetHit> asset_for_request(const AssetTable& table, std::string_view raw_path);

// The content type a web view needs for the file's kind (module scripts are refused
// under any non-script type).
std::string_view content_type_for(std::string_view path);

// %XX sequences decoded; a malformed sequence is kept as written.
std::string percent_decode(std::string_view s);

}  // namespace tb::config
