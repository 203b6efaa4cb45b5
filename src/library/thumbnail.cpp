/*
 * Turns a four-channel picture into a small JPEG and writes it to a path. thumbnail_jpeg checks
 * that the pixel bytes are there, thumbnail_size picks how many top rows to keep and the target
 * size, and resize_triangle scales them in two passes, each driven by a weight table from taps.
 * The byte check has to come first, because the resampler reads pixels without checking again.
 */
#include "library/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "codec/encoders.h"

namespace tb::library {

// The longer of the width and the kept height becomes 320: 1000 x 5000 keeps 2000 rows, scales by
// 0.16 and gives 160 x 320.
ThumbSize thumbnail_size(uint32_t w, uint32_t h) {
  const uint64_t twice = uint64_t(w) * kThumbHeightLimit;
  uint32_t k = uint32_t(std::min<uint64_t>(h, std::min<uint64_t>(twice, std::numeric_limits<uint32_t>::max())));
  if (k == 0) k = 1;
  const float s = float(kThumbSide) / float(std::max(w, k));
  // A very flat picture would round to nothing, so a side is at least 1: 2000 x 2 scales by 0.16,
  // and 0.32 becomes 1.
  auto side = [](float v) {
    const uint32_t r = uint32_t(std::round(v));
    return r == 0 ? 1u : r;
  };
  return ThumbSize{std::min(h, k), side(float(w) * s), side(float(k) * s)};
}

namespace {

// For each output index along one axis: the first source index and its weights.
struct Taps {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<float> weights;  // count[i] entries per output, back to back
  std::vector<size_t> offset;
};

Taps taps(uint32_t src, uint32_t dst) {
  Taps t;
  t.first.resize(dst);
  t.count.resize(dst);
  t.offset.resize(dst);
  const float ratio = float(src) / float(dst);
  // When shrinking, the triangle widens with the ratio so that no source sample is skipped; when
  // enlarging it stays at 1 and blends neighbours. For 4 to 2, output 0 has centre 1 and radius 2:
  // raw weights 0.75, 0.75 and 0.25, each divided by 1.75.
  const float radius = std::max(1.0f, ratio);
  for (uint32_t i = 0; i < dst; ++i) {
    const float centre = (float(i) + 0.5f) * ratio;
    const int64_t lo = std::max<int64_t>(0, int64_t(std::floor(centre - radius)));
    const int64_t hi = std::min<int64_t>(int64_t(src) - 1, int64_t(std::ceil(centre + radius)));
    t.offset[i] = t.weights.size();
    float sum = 0;
    int64_t first = -1;
    uint32_t n = 0;
    for (int64_t j = lo; j <= hi; ++j) {
      const float wgt = 1.0f - std::fabs((float(j) + 0.5f - centre) / radius);
      if (wgt <= 0) {
        // The triangle has one peak, so the first zero after a positive weight ends the run.
        if (first >= 0) break;
        continue;
      }
      if (first < 0) first = j;
      t.weights.push_back(wgt);
      sum += wgt;
      ++n;
    }
    if (n == 0) {  // cannot happen for radius >= 1, but keep the output defined
      first = std::min<int64_t>(int64_t(centre), int64_t(src) - 1);
      t.weights.push_back(1.0f);
      sum = 1.0f;
      n = 1;
    }
    // Dividing by the sum keeps the brightness at the borders, where part of the triangle falls
    // outside the picture.
    for (size_t k = t.offset[i]; k < t.weights.size(); ++k) t.weights[k] /= sum;
    t.first[i] = uint32_t(first);
    t.count[i] = n;
  }
  return t;
}

uint8_t to_byte(float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

codec::Picture resize_triangle(const codec::Picture& p, uint32_t rows, uint32_t w, uint32_t h) {
  codec::Picture out;
  out.w = w;
  out.h = h;
  if (p.w == w && rows == h) {
    out.bytes.assign(p.bytes.begin(), p.bytes.begin() + ptrdiff_t(size_t(w) * h * 4));
    return out;
  }
  out.bytes.assign(size_t(w) * h * 4, 0);
  // taps needs at least one source sample, so an empty source leaves zero bytes.
  if (p.w == 0 || rows == 0) return out;
  // Vertical pass into floats: h rows of the source width.
  const size_t src_row = size_t(p.w) * 4;
  std::vector<float> mid(size_t(h) * src_row);
  const Taps vt = taps(rows, h);
  for (uint32_t y = 0; y < h; ++y) {
    float* dst = &mid[size_t(y) * src_row];
    for (uint32_t k = 0; k < vt.count[y]; ++k) {
      const float wgt = vt.weights[vt.offset[y] + k];
      const uint8_t* src = p.row(vt.first[y] + k);
      for (size_t x = 0; x < src_row; ++x) dst[x] += wgt * float(src[x]);
    }
  }
  const Taps ht = taps(p.w, w);
  for (uint32_t y = 0; y < h; ++y) {
    const float* src = &mid[size_t(y) * src_row];
    uint8_t* dst = out.row(y);
    for (uint32_t x = 0; x < w; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (uint32_t k = 0; k < ht.count[x]; ++k) {
        const float wgt = ht.weights[ht.offset[x] + k];
        const float* s = src + size_t(ht.first[x] + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += wgt * s[c];
      }
      for (int c = 0; c < 4; ++c) dst[size_t(x) * 4 + c] = to_byte(acc[c]);
    }
  }
  return out;
}

codec::BytesResult thumbnail_jpeg(const codec::Picture& p) {
  codec::BytesResult r;
  // Sides near 2^32 make the product nearly 2^66, which 64 bits cannot hold; a wrapped value could
  // pass the check.
  const unsigned __int128 need = (unsigned __int128)p.w * p.h * 4;
  if (need > p.bytes.size()) {
    r.error = "bad picture";
    return r;
  }
  const ThumbSize size = thumbnail_size(p.w, p.h);
  const codec::Picture small = resize_triangle(p, size.kept_rows, size.w, size.h);
  return codec::encode_jpeg(codec::flatten_on_background(small, codec::Rgb{255, 255, 255}), kThumbQuality);
}

std::string make_thumbnail(const codec::Picture& p, const Path& path) {
  codec::BytesResult jpeg = thumbnail_jpeg(p);
  if (!jpeg.ok()) return jpeg.error;
  return write_atomic(path, jpeg.bytes);
}

}  // namespace tb::library
