/*
 * Turns a request path into an encoded picture or a reference to a stored one. serve_picture cuts
 * off the query, chooses a branch by path and builds a bitmap, encodes a PNG or reads a library
 * file. picture_at looks up the same frozen screen and results but hands back the shared picture
 * itself, after waiting for the session in the "/shot" case. Malformed ids, missing pictures and
 * failed reads all end in the same bare 404.
 */
#include "runtime/zcap.h"

#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <system_error>

#include "runtime/codec_bridge.h"
#include "runtime/files.h"
#include "runtime/library_paths.h"
#include "runtime/zcap_bmp.h"

namespace tb::runtime {

using ipc::Env;

namespace {

SchemeResponse not_found() { return SchemeResponse{404, {{"Access-Control-Allow-Origin", "*"}}, {}}; }

SchemeResponse picture_response(const char* content_type, std::string body) {
  return SchemeResponse{
      200,
      {{"Content-Type", content_type}, {"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}},
      std::move(body)};
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

SchemeResponse serve_shot(Env& env) {
  // The lock is held while the bitmap is built, so the session cannot be taken meanwhile.
  return env.state.capture.with([](std::optional<state::CaptureSession>& session) {
    // A session can exist before it has a frozen picture, so both are tested.
    if (!session || !session->frozen) return not_found();
    std::string bmp = frozen_bitmap(*session->frozen);
    if (bmp.empty()) return not_found();
    return picture_response("image/bmp", std::move(bmp));
  });
}

SchemeResponse serve_result(Env& env, std::string_view number) {
  const std::optional<uint32_t> id = parse_result_id(number);
  if (!id) return not_found();
  // Takes a shared reference out of the map, so the picture stays alive during the encoding even
  // if its entry is erased meanwhile.
  stitch2d::PictureRef picture = env.state.results.with([&](state::ResultMap& results) -> stitch2d::PictureRef {
    auto it = results.find(*id);
    return it == results.end() ? nullptr : it->second;
  });
  if (!picture) return not_found();
  std::string png = encode_png(*picture);  // outside the lock
  if (png.empty()) return not_found();
  return picture_response("image/png", std::move(png));
}

// Only regular files of the item's own folder: a link there is not followed out of it.
bool regular_file_at(const std::filesystem::path& p) {
  struct stat st {};
  // lstat describes a link itself rather than its target, so a link fails the regular file test.
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

SchemeResponse serve_library(Env& env, std::string_view rest) {
  const std::optional<std::filesystem::path> root = library_root(env);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !root) return not_found();
  // "100-1/thumb" splits into the id "100-1" and the kind "thumb". Further slashes stay in the
  // kind, which then matches nothing below.
  const ItemDir dir = item_dir(*root, rest.substr(0, slash));
  if (!dir.error.empty()) return not_found();
  const std::string_view kind = rest.substr(slash + 1);
  // Listed in order of preference; a null entry ends the list.
  const char* candidates[2] = {nullptr, nullptr};
  const char* type = nullptr;
  if (kind == "thumb") {
    candidates[0] = "edited_thumb.jpg", candidates[1] = "thumb.jpg", type = "image/jpeg";
  } else if (kind == "edited") {
    candidates[0] = "edited.png", candidates[1] = "original.png", type = "image/png";
  } else if (kind == "original") {
    candidates[0] = "original.png", type = "image/png";
  } else {
    return not_found();
  }
  for (const char* name : candidates) {
    if (!name) break;
    const std::filesystem::path file = dir.path / name;
    // An absent or non-regular file only moves on to the next name, which is how "edited" comes to
    // serve original.png for an unedited item.
    if (!regular_file_at(file)) continue;
    // The size limit of every picture file read; a read failure is final: no fallback.
    FileBytes read = read_picture_file(file.string(), false);
    if (!read.error.empty()) return not_found();
    return picture_response(type, std::move(read.bytes));
  }
  return not_found();
}

}  // namespace

std::optional<uint32_t> parse_result_id(std::string_view text) {
  // Only one sign is dropped; a second "+" fails the digit test.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
    // Tested after each digit, so v is at most UINT32_MAX before the next multiplication and
    // cannot overflow 64 bits.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return uint32_t(v);
}

std::string frozen_bitmap(const stitch2d::Picture& p) {
  // Rounds the row up to a multiple of 4: for a width of 5, 15 + 3 = 18, and clearing the two low
  // bits gives 16.
  const uint64_t stride = (3 * uint64_t(p.w) + 3) & ~uint64_t(3);
  const uint64_t total = kBmpHeaderSize + stride * p.h;
  // Width and height are signed 32-bit fields in the header. With both in that range the 64-bit
  // total cannot have wrapped, so its own test can be relied on.
  if (p.w > uint32_t(INT32_MAX) || p.h > uint32_t(INT32_MAX) || total > kMaxBmpFileSize) return {};
  // The loop below reads four bytes for each pixel, so a buffer of another length is refused
  // first.
  if (p.bytes.size() != size_t(p.w) * p.h * 4) return {};
  // Zero-filled: the header fields not written below and the row padding rely on it.
  std::string out(size_t(total), '\0');
  auto put16 = [&](size_t at, uint16_t v) {
    out[at] = char(v & 0xff);
    out[at + 1] = char(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = char((v >> (8 * k)) & 0xff);
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, uint32_t(total));
  put32(10, kBmpHeaderSize);
  put32(14, 40);
  put32(18, p.w);
  // Widened before negating; a height of 2 becomes 0xFFFFFFFE.
  put32(22, uint32_t(-int64_t(p.h)));  // negative height: top row first
  put16(26, 1);
  put16(28, 24);
  char* dst = out.data() + kBmpHeaderSize;
  for (uint32_t y = 0; y < p.h; ++y) {
    const uint8_t* src = p.row(y);
    char* d = dst + size_t(y) * stride;
    for (uint32_t x = 0; x < p.w; ++x, src += 4, d += 3) {
      // Swaps red and blue for the bitmap's order and leaves out alpha.
      d[0] = char(src[2]);
      d[1] = char(src[1]);
      d[2] = char(src[0]);
    }
  }
  return out;
}

SchemeResponse serve_picture(Env& env, std::string_view path) {
  // Without a "?" find returns npos, and substr then keeps the whole path.
  path = path.substr(0, path.find('?'));
  if (path == "/shot") return serve_shot(env);
  if (starts_with(path, "/lib/")) return serve_library(env, path.substr(5));
  if (starts_with(path, "/result/") && path.size() > 8) return serve_result(env, path.substr(8));
  return not_found();
}

stitch2d::PictureRef picture_at(ipc::Env& env, const std::string& window, std::string_view path) {
  path = path.substr(0, path.find('?'));
  if (path == "/shot") {
    // Asked for as soon as the overlay's page has loaded, which may be before the grab.
    env.capture.await_session(window);
    // Looked up only after the wait; null if that ended without a session.
    return env.state.capture.with([](std::optional<state::CaptureSession>& session) -> stitch2d::PictureRef {
      return session ? session->frozen : nullptr;
    });
  }
  if (!starts_with(path, "/result/")) return nullptr;
  const std::optional<uint32_t> id = parse_result_id(path.substr(8));
  if (!id) return nullptr;
  return env.state.results.with([&](state::ResultMap& results) -> stitch2d::PictureRef {
    auto it = results.find(*id);
    return it == results.end() ? nullptr : it->second;
  });
}

std::string zcap_path(std::string_view uri) {
  std::string_view rest = uri;
  const size_t scheme = rest.find("://");
  if (scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    const size_t slash = rest.find_first_of("/?#");
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return "/";
  return std::string(rest);
}

}  // namespace tb::runtime
