/*
 * Decodes Base64 text into bytes and percent-encoded header values into UTF-8, and tests whether a
 * header is plain text. Base64 symbols go through a lookup table built at compile time, and a
 * fault clears the bytes gathered so far, so a result never carries both bytes and an error.
 * Percent decoding rebuilds the raw bytes first and then passes them to the lossy UTF-8 reader,
 * which substitutes U+FFFD instead of failing.
 */
#include "ipc/text_codecs.h"

#include <array>

namespace tb::ipc {

namespace {

constexpr uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

// Each entry is a value from 0 to 63 or kInvalid, so one lookup both decodes and validates. "="
// stays kInvalid, which makes padding before the last quad an invalid symbol.
constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint8_t i = 0; i < 64; ++i) t[uint8_t(alphabet[i])] = i;
  return t;
}
constexpr std::array<uint8_t, 256> kTable = make_table();

std::string invalid_symbol(size_t offset, uint8_t b) {
  return "Invalid symbol " + std::to_string(b) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

// The errors are reported in the order a quad-at-a-time decoder meets them: a lone
// trailing invalid byte first, then the full quads left to right, then the last
// (possibly padded or partial) quad.
Base64Result base64_decode(std::string_view text) {
  Base64Result out;
  const size_t n = text.size();
  const size_t rem = n % 4;
  auto at = [&](size_t i) { return uint8_t(text[i]); };

  // A lone "=" is let through here, so that faults in the quads before it are reported first.
  if (rem == 1 && at(n - 1) != kPad && kTable[at(n - 1)] == kInvalid) {
    out.error = invalid_symbol(n - 1, at(n - 1));
    return out;
  }
  // The last quad may hold padding, so it is decoded apart from the others.
  const size_t body_len = rem == 0 ? (n >= 4 ? n - 4 : 0) : n - rem;
  // With n = 8 or n = 6, body_len is 4: a non-empty text always leaves 1 to 4 bytes for the tail,
  // which adds at most 3 bytes.
  out.bytes.reserve(body_len / 4 * 3 + 3);
  for (size_t q = 0; q < body_len; q += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const uint8_t m = kTable[at(q + k)];
      if (m == kInvalid) {
        out.bytes.clear();
        out.error = invalid_symbol(q + k, at(q + k));
        return out;
      }
      v = v << 6 | m;
    }
    out.bytes.push_back(uint8_t(v >> 16));
    out.bytes.push_back(uint8_t(v >> 8));
    out.bytes.push_back(uint8_t(v));
  }

  uint8_t morsels[4] = {0, 0, 0, 0};
  size_t count = 0, pads = 0, first_pad = 0;
  uint8_t last_symbol = 0;
  for (size_t i = body_len; i < n; ++i) {
    const size_t k = i - body_len;
    const uint8_t b = at(i);
    if (b == kPad) {
      if (k < 2) {
        out.bytes.clear();
        out.error = invalid_symbol(i, b);
        return out;
      }
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    if (pads > 0) {  // data after padding: the padding is the fault
      out.bytes.clear();
      out.error = invalid_symbol(first_pad, uint8_t(kPad));
      return out;
    }
    const uint8_t m = kTable[b];
    if (m == kInvalid) {
      out.bytes.clear();
      out.error = invalid_symbol(i, b);
      return out;
    }
    last_symbol = b;
    morsels[count++] = m;
  }
  // A single symbol holds 6 bits, less than one byte. Empty text is exempt and decodes to no
  // bytes.
  if (n > 0 && count < 2) {
    out.bytes.clear();
    out.error = "Invalid input length: " + std::to_string(body_len + count);
    return out;
  }
  if ((pads + count) % 4 != 0) {
    out.bytes.clear();
    out.error = "Invalid padding";
    return out;
  }
  const size_t extra = count * 6 / 8;
  const uint32_t v =
      uint32_t(morsels[0]) << 26 | uint32_t(morsels[1]) << 20 | uint32_t(morsels[2]) << 14 | uint32_t(morsels[3]) << 8;
  // The symbols fill v from the top, and the bits below the whole bytes must be zero. "QQ==" gives
  // v = 0x41000000 and the byte 0x41; "QR==" gives 0x41100000, so "R" (82) at offset 1 is the
  // fault.
  const uint32_t unused = ~uint32_t(0) >> (extra * 8);
  if ((v & unused) != 0) {
    out.bytes.clear();
    out.error =
        "Invalid last symbol " + std::to_string(last_symbol) + ", offset " + std::to_string(body_len + count - 1) + ".";
    return out;
  }
  for (size_t k = 0; k < extra; ++k) out.bytes.push_back(uint8_t(v >> (24 - 8 * k)));
  return out;
}

std::string utf8_lossy(std::string_view s) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const uint8_t b = uint8_t(s[i]);
    if (b < 0x80) {
      out.push_back(char(b));
      ++i;
      continue;
    }
    // Expected length and the allowed range of the second byte (Unicode table 3-7).
    size_t len = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b == 0xE0) {
      len = 3, lo = 0xA0;
    } else if (b == 0xED) {
      len = 3, hi = 0x9F;
    } else if (b >= 0xE1 && b <= 0xEF) {
      len = 3;
    } else if (b == 0xF0) {
      len = 4, lo = 0x90;
    } else if (b == 0xF4) {
      len = 4, hi = 0x8F;
    } else if (b >= 0xF1 && b <= 0xF3) {
      len = 4;
    }
    // Lone continuation bytes, C0, C1 and F5 to FF can start no sequence, so each becomes its own
    // U+FFFD.
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const uint8_t c = uint8_t(s[i + k]);
      const uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) break;
    }
    if (k == len) {
      out.append(s.substr(i, len));
    } else {
      out += kReplacement;  // the maximal invalid part: lead plus the continuation bytes that fitted
    }
    // The byte that broke a sequence is read again as a possible start: E2 82 41 gives one U+FFFD,
    // then "A". k is at least 1, so the loop always advances.
    i += k;
  }
  return out;
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode_header(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      const int a = hex_value(value[i + 1]), b = hex_value(value[i + 2]);
      if (a >= 0 && b >= 0) {
        bytes.push_back(char(a * 16 + b));
        // Skipping the digits keeps the result from being decoded again: "%2541" becomes "%41",
        // not "A".
        i += 2;
        continue;
      }
    }
    bytes.push_back(value[i]);
  }
  // UTF-8 is read only after all escapes are undone, because one character may span several of
  // them, as in "%C3%A9".
  return utf8_lossy(bytes);
}

bool header_is_text(std::string_view value) {
  for (char c : value) {
    const uint8_t b = uint8_t(c);
    if (!(b == '\t' || (b >= 32 && b <= 126))) return false;
  }
  return true;
}

}  // namespace tb::ipc
