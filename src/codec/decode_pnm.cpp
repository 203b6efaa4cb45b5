// Netpbm: our own reader. P1/P4 bitmap (1 is black), P2/P5 grey, P3/P6 RGB, each as
// "P<n>", width, height, maxval (not for bitmaps), separated by white space and
// '#' comments, then ASCII samples (P1-P3) or, after one white-space byte, binary
// samples (P4-P6: 1 bit a pixel in rows padded to bytes, else 1 or 2 big-endian bytes
// a sample by maxval). P7 (PAM): header lines WIDTH, HEIGHT, DEPTH, MAXVAL, TUPLTYPE,
// ENDHDR, then binary samples.
#include "codec/internal.h"

namespace tb::codec::detail {

namespace {

// Largest sample value the formats allow.
constexpr uint32_t kMaxMaxval = 65535;

std::string fail(Error e) { return std::string("PNM: ") + describe(e); }

struct Cursor {
  Span in;
  size_t pos = 0;
  bool space() const { return pos < in.size() && (in[pos] == ' ' || (in[pos] >= '\t' && in[pos] <= '\r')); }
  void skip_space_and_comments() {
    for (;;) {
      while (space()) ++pos;
      if (pos < in.size() && in[pos] == '#') {
        while (pos < in.size() && in[pos] != '\n' && in[pos] != '\r') ++pos;
        continue;
      }
      return;
    }
  }
  // A decimal number up to `max`; false when absent or larger.
  bool number(uint32_t max, uint32_t* v) {
    skip_space_and_comments();
    if (pos >= in.size() || in[pos] < '0' || in[pos] > '9') return false;
    uint64_t n = 0;
    while (pos < in.size() && in[pos] >= '0' && in[pos] <= '9') {
      n = n * 10 + (in[pos++] - '0');
      if (n > max) return false;
    }
    *v = uint32_t(n);
    return true;
  }
  // A line of the PAM header without its line end.
  std::string_view line() {
    const size_t start = pos;
    while (pos < in.size() && in[pos] != '\n') ++pos;
    std::string_view l(reinterpret_cast<const char*>(in.data()) + start, pos - start);
    if (pos < in.size()) ++pos;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
  }
};

struct Layout {
  uint32_t w = 0, h = 0, depth = 0, maxval = 1;
  bool ascii = false, bits = false, alpha = false;
};

std::string read_pam_header(Cursor& c, Layout* l) {
  bool seen[4] = {};
  std::string tuple;
  for (;;) {
    if (c.pos >= c.in.size()) return fail(Error::Truncated);
    std::string_view line = c.line();
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line == "ENDHDR") break;
    const size_t sp = line.find_first_of(" \t");
    const std::string_view key = line.substr(0, sp);
    std::string_view value = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (key == "TUPLTYPE") {
      tuple = std::string(value);
      continue;
    }
    const int slot = key == "WIDTH" ? 0 : key == "HEIGHT" ? 1 : key == "DEPTH" ? 2 : key == "MAXVAL" ? 3 : -1;
    if (slot < 0) return fail(Error::BadHeader);
    Cursor num{Span(reinterpret_cast<const uint8_t*>(value.data()), value.size())};
    uint32_t v = 0;
    if (!num.number(slot == 3 ? kMaxMaxval : UINT32_MAX, &v) || num.pos != value.size()) return fail(Error::BadHeader);
    (slot == 0 ? l->w : slot == 1 ? l->h : slot == 2 ? l->depth : l->maxval) = v;
    seen[slot] = true;
  }
  if (!seen[0] || !seen[1] || !seen[2] || !seen[3] || l->maxval == 0) return fail(Error::BadHeader);
  if (l->depth < 1 || l->depth > 4) return fail(Error::Unsupported);
  // Depth decides the layout; the tuple type only tells bitmaps (1 is white) apart.
  l->alpha = l->depth == 2 || l->depth == 4;
  if (tuple.rfind("BLACKANDWHITE", 0) == 0 && l->maxval != 1) return fail(Error::BadHeader);
  return "";
}

}  // namespace

std::string decode_pnm(Span in, Picture* out) {
  Cursor c{in, 2};
  const char kind = char(in[1]);
  Layout l;
  if (kind == '7') {
    if (c.pos >= in.size() || in[c.pos] != '\n') return fail(Error::BadHeader);
    ++c.pos;
    std::string err = read_pam_header(c, &l);
    if (!err.empty()) return err;
  } else {
    if (!c.space()) return fail(Error::BadHeader);
    l.ascii = kind <= '3';
    l.bits = kind == '1' || kind == '4';
    l.depth = kind == '3' || kind == '6' ? 3 : 1;
    if (!c.number(UINT32_MAX, &l.w) || !c.number(UINT32_MAX, &l.h))
      return fail(c.pos >= in.size() ? Error::Truncated : Error::BadHeader);
    if (!l.bits && (!c.number(kMaxMaxval, &l.maxval) || l.maxval == 0))
      return fail(c.pos >= in.size() ? Error::Truncated : Error::BadHeader);
    if (!l.ascii) {
      if (!c.space()) return fail(c.pos >= in.size() ? Error::Truncated : Error::BadHeader);
      ++c.pos;  // exactly one white-space byte before binary samples
    }
  }
  std::string err = alloc_picture(l.w, l.h, out);
  if (!err.empty()) return "PNM: " + err;
  const uint32_t bytes_per_sample = l.maxval > 255 ? 2 : 1;
  if (!l.ascii) {
    const uint64_t row = l.bits ? (uint64_t(l.w) + 7) / 8 : uint64_t(l.w) * l.depth * bytes_per_sample;
    if ((in.size() - c.pos) / row < l.h) {
      *out = Picture{};
      return fail(Error::Truncated);
    }
  }
  for (uint32_t y = 0; y < l.h; ++y) {
    uint8_t* dst = out->row(y);
    for (uint32_t x = 0; x < l.w; ++x) {
      uint8_t s[4] = {0, 0, 0, 255};
      if (l.bits && !l.ascii) {
        const uint8_t byte = in[c.pos + x / 8];
        s[0] = (byte >> (7 - x % 8)) & 1 ? 0 : 255;  // 1 is black
      } else {
        for (uint32_t k = 0; k < l.depth; ++k) {
          uint32_t v = 0;
          if (l.ascii) {
            if (l.bits) {
              // P1 digits need no separators: "0101" is four pixels.
              c.skip_space_and_comments();
              if (c.pos >= in.size() || (in[c.pos] != '0' && in[c.pos] != '1')) {
                *out = Picture{};
                return fail(c.pos >= in.size() ? Error::Truncated : Error::BadData);
              }
              v = in[c.pos++] == '1' ? 0 : 1;
            } else if (!c.number(l.maxval, &v)) {
              *out = Picture{};
              return fail(c.pos >= in.size() ? Error::Truncated : Error::BadData);
            }
          } else {
            v = bytes_per_sample == 2 ? be16(&in[c.pos]) : in[c.pos];
            c.pos += bytes_per_sample;
            if (v > l.maxval) v = l.maxval;
          }
          s[k] = scale_to_8(v, l.maxval);
        }
      }
      uint8_t* px = dst + size_t(x) * 4;
      if (l.depth <= 2) {
        px[0] = px[1] = px[2] = s[0];
        px[3] = l.depth == 2 ? s[1] : 255;
      } else {
        px[0] = s[0], px[1] = s[1], px[2] = s[2];
        px[3] = l.depth == 4 ? s[3] : 255;
      }
    }
    if (l.bits && !l.ascii) c.pos += (size_t(l.w) + 7) / 8;
  }
  return "";
}

}  // namespace tb::codec::detail
