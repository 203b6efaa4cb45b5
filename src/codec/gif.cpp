// GIF89a writer through giflib, with exact palettes for up to 256 colours and the
// NeuQuant neural-net quantiser (Dekker, 1994) beyond that.
// File: header, logical screen of the picture's size without a global table, a
// graphic control extension (disposal 2, delay 0, the transparent index if any), one
// image descriptor with its own colour table, LZW data, trailer.
#include <gif_lib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "codec/encoders.h"
#include "codec/internal.h"

namespace tb::codec {

namespace {

// GIF stores sides in 16 bits.
constexpr uint32_t kMaxGifSide = 65535;
constexpr int kMaxColours = 256;
// Sampling factor of the quantiser: learn from every 10th pixel (1 best, 30 fastest).
constexpr int kSampleFactor = 10;

// NeuQuant, integer form: a one-dimensional self-organising map of `size` colours
// trained on a sample of the pixels.
class NeuQuant {
 public:
  // Colours start evenly spaced along the grey diagonal, in sixteenths of a level: with 256
  // colours entry 128 starts at 2048, which is grey 128. All start with an equal share of the
  // frequency.
  NeuQuant(int size, const std::vector<uint32_t>& pixels) : n_(size), net_(size), bias_(size), freq_(size) {
    for (int i = 0; i < n_; ++i) {
      const int v = (i << (kNetBiasShift + 8)) / n_;
      net_[i] = {v, v, v};
      freq_[i] = kIntBias / n_;
      bias_[i] = 0;
    }
    learn(pixels);
    // Drops the four fraction bits with rounding: 2055 becomes 128, 2056 becomes 129.
    for (auto& c : net_)
      for (int& v : c) v = std::clamp((v + (1 << (kNetBiasShift - 1))) >> kNetBiasShift, 0, 255);
  }
  const std::vector<std::array<int, 3>>& colours() const { return net_; }

 private:
  // Fixed-point scales: colours are kept in 16ths, frequency and bias in 65536ths, the radius in
  // 64ths and alpha in 1024ths. Changing one shift affects every expression that mixes these
  // units.
  static constexpr int kNetBiasShift = 4, kIntBiasShift = 16, kIntBias = 1 << kIntBiasShift;
  static constexpr int kGammaShift = 10, kBetaShift = 10, kBeta = kIntBias >> kBetaShift;
  static constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
  static constexpr int kRadiusBiasShift = 6, kRadiusBias = 1 << kRadiusBiasShift, kRadiusDec = 30;
  static constexpr int kAlphaBiasShift = 10, kInitAlpha = 1 << kAlphaBiasShift;
  static constexpr int kRadBiasShift = 8, kRadBias = 1 << kRadBiasShift;
  static constexpr int kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift);
  static constexpr int kCycles = 100;
  // A step that is prime and does not divide the pixel count visits every pixel before repeating
  // one.
  static constexpr int kPrimes[4] = {499, 491, 487, 503};

  // Returns the winner by biased distance, yet credits the truly nearest entry. That entry's bias
  // drops by 65536, which costs it 16 units, one full level, in later contests; frequent winners
  // thus give way to idle entries.
  int contest(int r, int g, int b) {
    int bestd = INT_MAX, bestbiasd = INT_MAX, bestpos = 0, bestbiaspos = 0;
    for (int i = 0; i < n_; ++i) {
      const int dist = std::abs(net_[i][0] - r) + std::abs(net_[i][1] - g) + std::abs(net_[i][2] - b);
      if (dist < bestd) bestd = dist, bestpos = i;
      const int biasdist = dist - (bias_[i] >> (kIntBiasShift - kNetBiasShift));
      if (biasdist < bestbiasd) bestbiasd = biasdist, bestbiaspos = i;
      // Decay is a 1024th, rounded down. With 256 colours the frequency starts at 256, so nothing
      // decays until 12 wins of 64 bring it to 1024.
      const int betafreq = freq_[i] >> kBetaShift;
      freq_[i] -= betafreq;
      bias_[i] += betafreq << kGammaShift;
    }
    freq_[bestpos] += kBeta;
    bias_[bestpos] -= kBetaGamma;
    return bestbiaspos;
  }

  // Pulls a colour towards the sample by the fraction a / div: from 1000 towards 2000 with 512 /
  // 1024 gives 1500.
  void move(std::array<int, 3>& c, int a, int div, int r, int g, int b) {
    c[0] -= int(int64_t(a) * (c[0] - r) / div);
    c[1] -= int(int64_t(a) * (c[1] - g) / div);
    c[2] -= int(int64_t(a) * (c[2] - b) / div);
  }

  // Trains on a tenth of the pixels, or on all of them in order when there are fewer than 503. For
  // 1,000,000 pixels that is 100,000 samples at step 499, with alpha and radius shrinking after
  // every 1000.
  void learn(const std::vector<uint32_t>& px) {
    const int64_t count = int64_t(px.size());
    const int alphadec = 30 + (kSampleFactor - 1) / 3;
    int64_t samples = count / kSampleFactor;
    int64_t step = 1;
    if (count >= kPrimes[3]) {
      step = kPrimes[3];
      for (int p : kPrimes)
        if (count % p != 0) {
          step = p;
          break;
        }
    } else {
      samples = count;
    }
    const int64_t delta = std::max<int64_t>(1, samples / kCycles);
    int alpha = kInitAlpha;
    // The neighbourhood starts at an eighth of the palette, 32 entries for 256 colours, which also
    // sizes radpower.
    int radius = (n_ >> 3) * kRadiusBias;
    int rad = radius >> kRadiusBiasShift;
    if (rad <= 1) rad = 0;
    std::vector<int> radpower(size_t(std::max(1, n_ >> 3)) + 1);
    auto powers = [&] {
      // The pull fades with the square of the distance: at i = 16 and rad = 32 the factor is 192 /
      // 256, three quarters of alpha.
      for (int i = 0; i < rad; ++i)
        radpower[i] = int(int64_t(alpha) * (((rad * rad - i * i) * kRadBias) / (rad * rad)));
    };
    powers();
    int64_t pos = 0;
    for (int64_t i = 0; i < samples;) {
      const uint32_t v = px[size_t(pos)];
      const int r = int(v & 255) << kNetBiasShift, g = int((v >> 8) & 255) << kNetBiasShift,
                b = int((v >> 16) & 255) << kNetBiasShift;
      const int j = contest(r, g, b);
      move(net_[j], alpha, kInitAlpha, r, g, b);
      if (rad) {
        // Both bounds are exclusive and cut at the ends of the net, so the farthest neighbour lies
        // rad - 1 away and radpower[rad] is not read.
        const int lo = std::max(j - rad, -1), hi = std::min(j + rad, n_);
        int up = j + 1, down = j - 1, m = 1;
        while (up < hi || down > lo) {
          const int a = radpower[m++];
          if (up < hi) move(net_[up++], a, kAlphaRadBias, r, g, b);
          if (down > lo) move(net_[down--], a, kAlphaRadBias, r, g, b);
        }
      }
      pos = (pos + step) % count;
      if (++i % delta == 0) {
        // The first round takes alpha from 1024 to 993 and the radius from 2048 to 1980, so rad
        // falls from 32 to 30. The powers depend on both and must be rebuilt.
        alpha -= alpha / alphadec;
        radius -= radius / kRadiusDec;
        rad = radius >> kRadiusBiasShift;
        if (rad <= 1) rad = 0;
        powers();
      }
    }
  }

  int n_;
  std::vector<std::array<int, 3>> net_;
  std::vector<int> bias_, freq_;
};

// Called by giflib for each piece of output. The exception is caught because it must not unwind
// through C code; a count other than n tells the library that the write failed.
int on_write(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  try {
    out->insert(out->end(), data, data + n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return n;
}

std::string gif_text(int code) {
  const char* s = GifErrorString(code);
  return std::string("GIF: ") + (s ? s : "encoding failed");
}

}  // namespace

// Maps every pixel to a palette index first, then lets giflib write the file into r.bytes.
BytesResult encode_gif(const Picture& p) {
  if (p.w < 1 || p.h < 1 || p.w > kMaxGifSide || p.h > kMaxGifSide)
    return detail::fail("The Image's dimensions are either too small or too large");
  const size_t n = size_t(p.w) * p.h;
  // Colours as 0x00BBGGRR; transparent pixels (alpha 0) are kept apart.
  constexpr uint32_t kClear = 0xFF000000u;
  // Opaque values leave the top byte zero, so none can equal kClear.
  std::vector<uint32_t> px(n);
  // Known before the colours are counted, whose count stops early: the slot for
  // transparency must be kept whatever comes first.
  bool has_clear = false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* s = &p.bytes[i * 4];
    has_clear = has_clear || s[3] == 0;
    px[i] = s[3] == 0 ? kClear : uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16;
  }
  std::unordered_map<uint32_t, int> exact;
  for (uint32_t v : px) {
    if (v == kClear) continue;
    // Stops at the 257th colour, since by then the exact palette is ruled out.
    if (exact.emplace(v, 0).second && exact.size() > size_t(kMaxColours)) break;
  }
  std::vector<std::array<int, 3>> palette;
  // A picture with 256 opaque colours and a transparent pixel therefore goes to the quantiser.
  const int opaque_slots = kMaxColours - (has_clear ? 1 : 0);
  std::vector<uint8_t> index(n);
  if (exact.size() <= size_t(opaque_slots)) {
    for (auto& [v, i] : exact) {
      i = int(palette.size());
      palette.push_back({int(v & 255), int((v >> 8) & 255), int((v >> 16) & 255)});
    }
    // The 0 for transparent pixels is a placeholder, overwritten once the transparent index is
    // known.
    for (size_t i = 0; i < n; ++i) index[i] = px[i] == kClear ? 0 : uint8_t(exact[px[i]]);
  } else {
    // Transparent pixels are left out so that they do not influence the trained colours.
    std::vector<uint32_t> opaque;
    opaque.reserve(n);
    for (uint32_t v : px)
      if (v != kClear) opaque.push_back(v);
    palette = NeuQuant(opaque_slots, opaque).colours();
    // Nearest palette colour by the sum of channel distances. The palette is searched in
    // green order outwards from the pixel's green, stopping once green alone is too far
    // (as NeuQuant's own index search does); a small table remembers recent colours.
    std::vector<int> by_green(palette.size());
    for (size_t k = 0; k < palette.size(); ++k) by_green[k] = int(k);
    std::sort(by_green.begin(), by_green.end(), [&](int a, int b) { return palette[a][1] < palette[b][1]; });
    std::vector<int> greens(palette.size());
    for (size_t k = 0; k < palette.size(); ++k) greens[k] = palette[by_green[k]][1];
    auto nearest = [&](int r, int g, int b) {
      int best = 0, bestd = INT_MAX;
      // Starts at the first green not below g; from there the green distance only grows in either
      // direction.
      const int start = int(std::lower_bound(greens.begin(), greens.end(), g) - greens.begin());
      for (int up = start, down = start - 1; up < int(greens.size()) || down >= 0;) {
        if (up < int(greens.size())) {
          const int gd = greens[up] - g;
          // The full distance is at least the green distance. With a best of 8, a green 10 away
          // ends this direction.
          if (gd >= bestd) {
            up = int(greens.size());
          } else {
            const auto& c = palette[by_green[up]];
            const int d = gd + std::abs(c[0] - r) + std::abs(c[2] - b);
            if (d < bestd || (d == bestd && by_green[up] < best)) bestd = d, best = by_green[up];
            ++up;
          }
        }
        if (down >= 0) {
          const int gd = g - greens[down];
          if (gd >= bestd) {
            down = -1;
          } else {
            const auto& c = palette[by_green[down]];
            const int d = gd + std::abs(c[0] - r) + std::abs(c[2] - b);
            if (d < bestd || (d == bestd && by_green[down] < best)) bestd = d, best = by_green[down];
            --down;
          }
        }
      }
      return uint8_t(best);
    };
    constexpr size_t kCache = size_t(1) << 16;
    // kClear marks an empty slot: transparent pixels are skipped before the lookup, so it cannot
    // match by accident.
    std::vector<uint32_t> cache_key(kCache, kClear);
    std::vector<uint8_t> cache_val(kCache);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t v = px[i];
      if (v == kClear) continue;
      // The product wraps at 32 bits, and its top 16 bits index the 65536 slots. Colours sharing a
      // slot simply replace each other.
      const size_t slot = (v * 2654435761u) >> 16;
      if (cache_key[slot] != v) {
        cache_key[slot] = v;
        cache_val[slot] = nearest(int(v & 255), int((v >> 8) & 255), int((v >> 16) & 255));
      }
      index[i] = cache_val[slot];
    }
  }
  int transparent = NO_TRANSPARENT_COLOR;
  if (has_clear) {
    // Goes last, at index 255 at most, because opaque_slots left room for it.
    transparent = int(palette.size());
    palette.push_back({0, 0, 0});
    for (size_t i = 0; i < n; ++i)
      if (px[i] == kClear) index[i] = uint8_t(transparent);
  }
  // GIF colour tables hold a power of two entries, at least 2: five colours give a table of 8, the
  // rest filled with black.
  int table = 2;
  while (table < int(palette.size())) table *= 2;
  std::vector<GifColorType> colours(size_t(table), GifColorType{0, 0, 0});
  for (size_t i = 0; i < palette.size(); ++i)
    colours[i] = {GifByteType(palette[i][0]), GifByteType(palette[i][1]), GifByteType(palette[i][2])};

  BytesResult r;
  int err = 0;
  // giflib keeps the address of r.bytes as its user data, so r must stay in place until the file
  // is closed.
  GifFileType* gif = EGifOpen(&r.bytes, on_write, &err);
  if (!gif) return detail::fail(gif_text(err));
  ColorMapObject* map = GifMakeMapObject(table, colours.data());
  GraphicsControlBlock gcb{DISPOSE_BACKGROUND, false, 0, transparent};
  GifByteType ext[4];
  EGifGCBToExtension(&gcb, ext);
  // Must come before the screen descriptor, with which the version header is written.
  EGifSetGifVersion(gif, true);
  bool ok = map && EGifPutScreenDesc(gif, int(p.w), int(p.h), 8, 0, nullptr) != GIF_ERROR &&
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_ERROR &&
            EGifPutImageDesc(gif, 0, 0, int(p.w), int(p.h), false, map) != GIF_ERROR;
  for (uint32_t y = 0; ok && y < p.h; ++y) ok = EGifPutLine(gif, index.data() + size_t(y) * p.w, int(p.w)) != GIF_ERROR;
  // Read before closing, which frees gif.
  const int code = gif->Error;
  GifFreeMapObject(map);
  // Closing writes the trailer and can fail too; its text is used only if nothing failed earlier.
  if (EGifCloseFile(gif, &err) == GIF_ERROR && ok) ok = false, r.error = gif_text(err);
  if (!ok) return detail::fail(r.error.empty() ? gif_text(code) : r.error);
  return r;
}

}  // namespace tb::codec
