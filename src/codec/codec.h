// Picture codecs: reading picture files into RGBA, the fast PNG writer, and
// saving/loading pictures by file name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "stitch2d/picture.h"

namespace tb::codec {

using stitch2d::Picture;
using Bytes = std::vector<uint8_t>;

// A picture or the text saying why there is none.
struct PictureResult {
  Picture picture;
  std::string error;
  bool ok() const { return error.empty(); }
};

// File bytes or the text saying why there are none.
struct BytesResult {
  Bytes bytes;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Decoded pictures larger than this many RGBA bytes are refused before any pixel
// buffer is allocated: a few hundred bytes of a crafted file can announce a picture
// of gigabytes (a decompression bomb). 512 MiB holds a 1920 x 69,905 scrolling
// capture and matches the decoded-picture memory limit of the export command.
inline constexpr uint64_t kMaxDecodedBytes = uint64_t{512} << 20;

// Reads a picture file held in memory. The format is recognised from the leading
// bytes (PNG, JPEG, GIF, BMP, ICO, TIFF, WebP, PNM P1-P7, QOI), never from a name.
// Every result is 8-bit RGBA: grey is copied into red, green and blue, a picture
// without alpha gets alpha 255, deeper channels are scaled to 8 bits.
// Failure text: "could not read the picture: <what went wrong>".
PictureResult decode_picture(std::span<const uint8_t> bytes);

// The same with a lower ceiling than kMaxDecodedBytes (a fuzzer uses it to spend its
// time on the decoders' logic rather than on allocating pictures the size of the limit).
PictureResult decode_picture(std::span<const uint8_t> bytes, uint64_t max_decoded_bytes);

// The same, decoded into buffer's memory when it is large enough: a caller decoding
// frame after frame of one size spares the fresh pages of a new picture each time.
// The result is that of decode_picture(bytes) whatever the buffer held.
PictureResult decode_picture(std::span<const uint8_t> bytes, Picture&& buffer);

// The fast PNG of a picture: signature, IHDR (8-bit RGBA, colour type 6), the whole
// zlib stream (header 78 01, fastest level) of Sub-filtered rows in one IDAT (split
// only beyond 2^31 - 1 bytes), IEND; nothing else. A picture with a zero side (no
// PNG can hold it) or a pixel buffer of the wrong size is an error, never bytes.
BytesResult encode_png(uint32_t w, uint32_t h, std::span<const uint8_t> rgba);
inline BytesResult encode_png(const Picture& p) { return encode_png(p.w, p.h, p.bytes); }
// PNG for files saved by name: as fast a compressor, but each row gets the filter that
// suits it and an opaque picture is stored as RGB, so files come close to a slow
// encoder's at a fraction of its time.
BytesResult encode_png_compact(const Picture& p);

// Writes the picture in the format its path's extension names (letter case aside):
// .png .jpg .jpeg .bmp .gif .tif .tiff .webp .ico .tga .ppm .pnm .qoi.
// Formats without alpha get the picture laid on white; every other keeps alpha.
// The file is written atomically. Returns "" or the error text.
std::string save_picture(const std::string& path, const Picture& picture);

// Reads and decodes a picture file; the content decides the format, and a TGA file
// (which has no signature) is read when the name ends in ".tga".
PictureResult load_picture_file(const std::string& path);

}  // namespace tb::codec
