// The PDF writer: one picture a page, no text or fonts. encode_pdf lays a picture out on
// one fitted page or on A4/Letter strips; callers with pages of their own (the grids
// capture) build PdfPage records from pdf_page_image and hand them to write_pdf.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/encoders.h"
#include "export/options.h"
#include "stitch2d/picture.h"

namespace tb::exporting {

using codec::RgbPicture;
using Bytes = std::vector<uint8_t>;

// One encoded image stream.
struct PdfImage {
  Bytes data;          // one zlib stream, or one whole JPEG file
  std::string filter;  // "/FlateDecode" or "/DCTDecode"
  uint32_t image_w = 0;
  uint32_t image_h = 0;
};

// One page showing one image. Sizes and places are in points, origin at the page's
// lower-left corner; each page has its own MediaBox [0 0 page_w page_h].
struct PdfPage {
  Bytes data;
  std::string filter;
  uint32_t image_w = 0;
  uint32_t image_h = 0;
  float page_w = 0, page_h = 0;
  float x = 0, y = 0;  // lower-left corner of the drawn image
  float w = 0, h = 0;  // drawn size
};

// Page sizes and margins in points.
inline constexpr float kA4W = 595.28f, kA4H = 841.89f;
inline constexpr float kLetterW = 612.0f, kLetterH = 792.0f;
inline constexpr float kPdfMargin = 28.8f;
inline constexpr float kPdfMaxScale = 0.75f;    // points per pixel
inline constexpr float kPdfMaxSide = 14400.0f;  // the longest side a viewer accepts

// Image bytes or the encoder's text.
struct PdfImageResult {
  PdfImage image;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Lossless: the RGB bytes as one zlib stream (level 6, no predictor). Otherwise one
// baseline JPEG at the quality (0 counts as 1, above 100 as 100).
PdfImageResult pdf_page_image(const RgbPicture& picture, bool lossless, uint8_t quality);

// The whole document. Takes the pages over and frees each page's data once it is copied.
// An empty list gives a document without pages.
Bytes write_pdf(std::vector<PdfPage> pages);

// Appends "<n> 0 obj\n<body>\nendobj\n", n being the next object number, and records
// where it starts.
// The body is head, then data, then tail (so an image's bytes are copied once).
void push_pdf_object(Bytes& buffer, std::vector<uint64_t>& offsets, std::string_view head,
                     std::span<const uint8_t> data = {}, std::string_view tail = {});

// Where the rows row0 .. row0 + rows - 1 of a picture go: one entry a page.
struct PdfPlacement {
  uint32_t row0 = 0, rows = 0;
  float page_w = 0, page_h = 0, x = 0, y = 0, w = 0, h = 0;
};

// The layout of a w x h picture: "a4" and "letter" (exactly so) give strips hanging from the
// top margin, at most 0.75 points a pixel and no wider than the margins; anything else one
// page fitted to the picture, at 0.75 points a pixel unless the longer side would pass 14400.
std::vector<PdfPlacement> pdf_layout(uint32_t w, uint32_t h, std::string_view page);

// The picture flattened on opts.background and laid out by opts.pdfPage ("a4", "letter",
// anything else one fitted page), images by opts.pdfLossless and opts.quality.
codec::BytesResult encode_pdf(const stitch2d::Picture& picture, const ExportOpts& opts);

// The number with exactly `decimals` digits after the point, rounded from the float's exact
// value (ties to even), never in exponent form and whatever the process locale.
std::string pdf_fixed(float v, int decimals);

}  // namespace tb::exporting
