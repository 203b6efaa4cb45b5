/*
 * Answers requests for the web application's files from a table of Brotli-compressed entries. A
 * request path is first decoded and normalised, then turned into a short list of candidate paths;
 * each is found by binary search and decompressed, and the first that succeeds is returned with
 * its content type. No state is kept between calls. The table must be sorted by path in byte
 * order, or the search misses entries.
 */
#include "config/assets.h"

#include <algorithm>
#include <vector>

#include <brotli/decode.h>

namespace tb::config {

namespace {

// Output grows in fixed steps; the table is ours, so no further cap is needed
// beyond what the build put in it.
constexpr size_t kDecodeStep = 4096;

const AssetEntry* find_entry(const AssetTable& table, std::string_view path) {
  const AssetEntry* end = table.entries + table.count;
  // lower_bound gives the first entry not less than the path, which may be a different path or the
  // end, hence both checks below.
  const AssetEntry* it =
      std::lower_bound(table.entries, end, path, [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == end || it->path != path) return nullptr;
  return it;
}

// Yields either the whole content or nothing: a damaged or cut stream fails, and so do bytes left
// over after the stream's end.
std::optional<std::string> decompress(const unsigned char* data, size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  out.reserve(size);
  size_t avail_in = size;
  const uint8_t* next_in = data;
  // Preset so that the loop runs a first time.
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  uint8_t buf[kDecodeStep];
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Only the filled part of the buffer is appended. 100000 plain bytes need at least 25 passes
    // of 4096.
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  // NEEDS_MORE_INPUT here means the stored stream was cut short.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> asset_get(const AssetTable& table, std::string_view path) {
  const AssetEntry* e = find_entry(table, path);
  if (!e) return std::nullopt;
  return decompress(e->stored, e->stored_size);
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string, so "%4" at the end stays as it is. Decoded output is
    // not decoded again: "%2541" becomes "%41", not "A".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(char(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The dot is part of each ending, so "x.mjs" does not match ".js". Case counts: "x.PNG" gets the
// default type.
std::string_view content_type_for(std::string_view path) {
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},   {".css", "text/css"},
      {".png", "image/png"},  {".svg", "image/svg+xml"},     {".json", "application/json"}, {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"}, {".webp", "image/webp"},       {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".txt", "text/plain"}, {".wasm", "application/wasm"},
  };
  for (const Row& r : kTypes)
    if (ends_with(path, r.ext)) return r.type;
  return "application/octet-stream";
}

std::optional<AssetHit> asset_for_request(const AssetTable& table, std::string_view raw_path) {
  // Decoding comes before the slash is removed, so a trailing "%2F" is dropped like a plain one.
  std::string p = percent_decode(raw_path);
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) p = "/index.html";
  if (p.front() != '/') p.insert(p.begin(), '/');
  // Order decides: "/about/" becomes "/about", then tries "/about", "/about.html" and
  // "/about/index.html". The start page comes last, so an unknown path still gets a page; the
  // result is empty only when the start page itself is unavailable.
  const std::string candidates[] = {p, p + ".html", p + "/index.html", "/index.html"};
  for (const std::string& c : candidates) {
    if (!find_entry(table, c)) continue;
    // A stored entry that fails to decompress counts as absent.
    std::optional<std::string> bytes = asset_get(table, c);
    if (!bytes) continue;
    return AssetHit{c, std::move(*bytes), content_type_for(c)};
  }
  return std::nullopt;
}

}  // namespace tb::config
