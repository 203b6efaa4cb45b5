// One encoder per export format. Each builds the whole file in memory and returns
// its bytes or an error text; none touches a file. Which picture each one is given
// (flattened or not, shrunk or not) is the caller's choice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace tb::codec {

// An opaque picture, 3 bytes a pixel (R, G, B), rows top first, no padding.
struct RgbPicture {
  uint32_t w = 0;
  uint32_t h = 0;
  std::vector<uint8_t> bytes;
};

struct Rgb {
  uint8_t r = 255, g = 255, b = 255;
};

// Lays every pixel over the background: (c * a + b * (255 - a) + 127) / 255 per channel.
// The one flattening of the program: thumbnails, opaque export formats and PDF pages use it.
RgbPicture flatten_on_background(const Picture& p, Rgb background);
// One row of w RGBA pixels into w RGB pixels by the same rule.
void flatten_row(const uint8_t* rgba, uint32_t w, Rgb background, uint8_t* rgb);
// The same for rows y0 .. y0 + n - 1 only (clamped to the picture).
RgbPicture flatten_rows(const Picture& p, Rgb background, uint32_t y0, uint32_t n);

// PNG, 8-bit RGBA, zlib level 6, the filter chosen per row (smallest sum of
// absolute signed bytes among Sub, Up, Average and Paeth); IHDR, IDAT, IEND only.
BytesResult encode_png_export(const Picture& p);

// Baseline JFIF JPEG, no chroma subsampling, standard tables scaled for the quality
// (0 counts as 1, above 100 as 100). Sides 1..65535.
BytesResult encode_jpeg(const RgbPicture& p, int quality);
// The same bytes as encode_jpeg(flatten_on_background(p, background), quality), flattening
// one row at a time instead of copying the whole picture first.
BytesResult encode_jpeg(const Picture& p, Rgb background, int quality);

// GIF89a with one image; alpha 0 is transparent, any other alpha opaque. Up to 256
// distinct colours are kept exactly, more are reduced by NeuQuant (sampling 10).
BytesResult encode_gif(const Picture& p);

// 24-bit BMP with the 40-byte information header, bottom-up rows padded to 4 bytes.
BytesResult encode_bmp(const RgbPicture& p);

// Netpbm PAM ("P7"): TUPLTYPE RGB (3 channels) or RGB_ALPHA (4 channels).
BytesResult encode_pam(const RgbPicture& p);
BytesResult encode_pam(const Picture& p);

// Little-endian uncompressed TIFF, RGB with an unassociated alpha sample.
BytesResult encode_tiff(const Picture& p);

// Lossless WebP (VP8L), alpha kept. Sides 1..16383.
BytesResult encode_webp_lossless(const Picture& p);

// Run-length TGA (image type 10), 32 bits a pixel, descriptor 0x28 (top-left, 8 alpha bits).
BytesResult encode_tga(const Picture& p);

// QOI, 4 channels, colour space 0 (sRGB with linear alpha).
BytesResult encode_qoi(const Picture& p);

// ICO with one 32-bit image stored as PNG data; sides 1..256 (shrinking is the caller's).
BytesResult encode_ico(const Picture& p);

}  // namespace tb::codec
