/*
 * Turns a picture into file bytes by lower-casing the format name, matching it to a known format
 * and handing the picture to that format's encoder. Some formats need work first: BMP and PPM are
 * flattened onto the background colour, and an icon with a side over 256 is shrunk. The shrinking
 * runs in two passes, across and then down, each driven by a list of weights computed once per
 * axis. An unknown name or a failing encoder comes back as text in the result's error.
 */
#include "export/encode.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "codec/encoders.h"
#include "export/pdf.h"

namespace tb::exporting {

namespace {

enum class Format { Png, Jpeg, Gif, Ico, Bmp, Ppm, Tiff, Tga, Qoi, Pdf, Webp, None };

// Expects lower-case input. Two spellings lead to the same format for JPEG (jpg, jpeg) and TIFF
// (tif, tiff).
Format match(const std::string& lowered) {
  struct Name {
    const char* text;
    Format format;
  };
  static constexpr Name kFour[] = {{"jpeg", Format::Jpeg}, {"tiff", Format::Tiff}, {"webp", Format::Webp}};
  static constexpr Name kThree[] = {
      {"png", Format::Png}, {"jpg", Format::Jpeg}, {"gif", Format::Gif}, {"ico", Format::Ico}, {"bmp", Format::Bmp},
      {"ppm", Format::Ppm}, {"tif", Format::Tiff}, {"tga", Format::Tga}, {"qoi", Format::Qoi}, {"pdf", Format::Pdf}};
  if (lowered.size() == 4)
    for (const Name& n : kFour)
      if (lowered == n.text) return n.format;
  if (lowered.size() == 3)
    for (const Name& n : kThree)
      if (lowered == n.text) return n.format;
  return Format::None;
}

double sinc(double x) {
  // Without this, 0/0 would give NaN and spoil the whole weighted sum.
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

// For each output sample along one axis: the first source index and normalised weights.
struct Taps {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<double> weights;  // count[i] weights for sample i, back to back
};

// When shrinking, the kernel is stretched by the ratio so that every source sample counts; when
// enlarging it keeps its width of 3. For 512 to 256 the ratio is 2 and the support 6: output 0 has
// its centre at 1.0, its range -5 to 7 is cut to 0 to 7, and it gets 7 weights.
Taps taps(uint32_t src, uint32_t dst) {
  Taps t;
  const double ratio = double(src) / double(dst);
  const double widen = std::max(1.0, ratio);
  const double support = 3.0 * widen;
  for (uint32_t o = 0; o < dst; ++o) {
    const double centre = (double(o) + 0.5) * ratio;
    int64_t left = int64_t(std::floor(centre - support));
    int64_t right = int64_t(std::ceil(centre + support));
    // Keeps the range inside the source with at least one sample in it. src must be 1 or more, or
    // the clamp bounds would cross.
    left = std::clamp<int64_t>(left, 0, int64_t(src) - 1);
    right = std::clamp<int64_t>(right, left + 1, int64_t(src));
    double sum = 0;
    const size_t at = t.weights.size();
    for (int64_t i = left; i < right; ++i) {
      const double w = lanczos3((double(i) + 0.5 - centre) / widen);
      t.weights.push_back(w);
      sum += w;
    }
    // Dividing by the sum keeps a flat area at its own value, also at the edges where part of the
    // kernel is cut off.
    if (sum != 0)
      for (size_t k = at; k < t.weights.size(); ++k) t.weights[k] /= sum;
    t.first.push_back(uint32_t(left));
    t.count.push_back(uint32_t(right - left));
  }
  return t;
}

// The kernel has negative lobes, so a sum near a hard edge can fall below 0 or rise above 255, and
// converting such a double to uint8_t is undefined.
uint8_t to_byte(double v) { return uint8_t(std::clamp(std::round(v), 0.0, 255.0)); }

}  // namespace

// 1024 x 512 gives r = 0.25 and 256 x 128. For 5000 x 1 the short side rounds to 0 and is raised
// to 1.
std::pair<uint32_t, uint32_t> icon_size(uint32_t w, uint32_t h) {
  if (w <= 256 && h <= 256) return {w, h};
  const double r = std::min(256.0 / double(w), 256.0 / double(h));
  const auto side = [r](uint32_t v) { return std::max<uint32_t>(1, uint32_t(std::round(double(v) * r))); };
  return {side(w), side(h)};
}

stitch2d::Picture resize_lanczos3(const stitch2d::Picture& p, uint32_t w, uint32_t h) {
  stitch2d::Picture out;
  out.w = w;
  out.h = h;
  out.bytes.resize(size_t(w) * h * 4);
  if (p.empty() || w == 0 || h == 0) return out;
  // Across first, into floats of the source's height.
  const Taps tx = taps(p.w, w);
  // Floats keep fractions and overshoot from the first pass, so rounding and clamping happen once,
  // at the end.
  std::vector<float> mid(size_t(w) * p.h * 4);
  for (uint32_t y = 0; y < p.h; ++y) {
    const uint8_t* row = p.row(y);
    // Every row uses the same weights, so the running index starts over.
    size_t k = 0;
    for (uint32_t x = 0; x < w; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (uint32_t i = 0; i < tx.count[x]; ++i, ++k) {
        const uint8_t* s = row + size_t(tx.first[x] + i) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += tx.weights[k] * s[c];
      }
      for (int c = 0; c < 4; ++c) mid[(size_t(y) * w + x) * 4 + c] = float(acc[c]);
    }
  }
  const Taps ty = taps(p.h, h);
  size_t k = 0;
  for (uint32_t y = 0; y < h; ++y) {
    // All pixels of an output row share one run of weights; k goes back to its start for each x.
    const size_t k0 = k;
    for (uint32_t x = 0; x < w; ++x) {
      double acc[4] = {0, 0, 0, 0};
      k = k0;
      for (uint32_t i = 0; i < ty.count[y]; ++i, ++k) {
        const float* s = &mid[(size_t(ty.first[y] + i) * w + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += ty.weights[k] * s[c];
      }
      uint8_t* d = out.row(y) + size_t(x) * 4;
      for (int c = 0; c < 4; ++c) d[c] = to_byte(acc[c]);
    }
    k = k0 + ty.count[y];
  }
  return out;
}

codec::BytesResult encode_export(const stitch2d::Picture& p, const ExportOpts& opts) {
  std::string lowered = opts.format;
  // Only ASCII letters change, whatever the locale. The error text below shows the lowered name.
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  const codec::Rgb bg{opts.background[0], opts.background[1], opts.background[2]};
  switch (match(lowered)) {
    case Format::Png: return codec::encode_png_export(p);
    case Format::Jpeg: return codec::encode_jpeg(p, bg, opts.quality);
    case Format::Gif: return codec::encode_gif(p);
    case Format::Ico: {
      const auto [w, h] = icon_size(p.w, p.h);
      // An icon that already fits skips the resampling.
      if (w == p.w && h == p.h) return codec::encode_ico(p);
      return codec::encode_ico(resize_lanczos3(p, w, h));
    }
    case Format::Bmp: return codec::encode_bmp(codec::flatten_on_background(p, bg));
    case Format::Ppm: return codec::encode_pam(codec::flatten_on_background(p, bg));
    case Format::Tiff: return codec::encode_tiff(p);
    case Format::Webp: return codec::encode_webp_lossless(p);
    case Format::Tga: return codec::encode_tga(p);
    case Format::Qoi: return codec::encode_qoi(p);
    case Format::Pdf: return encode_pdf(p, opts);
    case Format::None: break;
  }
  // Reached only for Format::None; the other cases have returned.
  codec::BytesResult r;
  r.error = "unknown format " + lowered;
  return r;
}

}  // namespace tb::exporting
