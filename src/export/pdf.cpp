#include "export/pdf.h"

#include <libdeflate.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <memory>

namespace tb::exporting {

namespace {

void append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// zlib stream (RFC 1950) of the bytes at level 6.
Bytes zlib6(std::span<const uint8_t> in) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  if (!c) throw std::bad_alloc();
  // Left uninitialised: only the part the compressor writes is ever touched (and made resident).
  const size_t bound = libdeflate_zlib_compress_bound(c, in.size());
  std::unique_ptr<uint8_t[]> buf(new uint8_t[bound]);
  const size_t n = libdeflate_zlib_compress(c, in.data(), in.size(), buf.get(), bound);
  libdeflate_free_compressor(c);
  return Bytes(buf.get(), buf.get() + n);
}

uint32_t saturate_u32(float v) {
  if (!(v > 0.0f)) return 0;  // negative or NaN
  if (v >= 4294967296.0f) return UINT32_MAX;
  return uint32_t(v);
}

}  // namespace

std::string pdf_fixed(float v, int decimals) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, double(v), std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

PdfImageResult pdf_page_image(const RgbPicture& picture, bool lossless, uint8_t quality) {
  PdfImageResult r;
  r.image.image_w = picture.w;
  r.image.image_h = picture.h;
  if (lossless) {
    r.image.data = zlib6(picture.bytes);
    r.image.filter = "/FlateDecode";
    return r;
  }
  const int q = quality == 0 ? 1 : quality > 100 ? 100 : quality;
  codec::BytesResult jpeg = codec::encode_jpeg(picture, q);
  if (!jpeg.ok()) {
    r.error = std::move(jpeg.error);
    return r;
  }
  r.image.data = std::move(jpeg.bytes);
  r.image.filter = "/DCTDecode";
  return r;
}

void push_pdf_object(Bytes& buffer, std::vector<uint64_t>& offsets, std::string_view head,
                     std::span<const uint8_t> data, std::string_view tail) {
  offsets.push_back(buffer.size());
  append(buffer, std::to_string(offsets.size()) + " 0 obj\n");
  append(buffer, head);
  buffer.insert(buffer.end(), data.begin(), data.end());
  append(buffer, tail);
  append(buffer, "\nendobj\n");
}

namespace {

// The document built page by page: the page tree needs only the number of pages, so each
// page's objects are appended (and its image bytes released) as soon as the page exists.
class Document {
 public:
  Document(size_t pages, size_t reserve) {
    b_.reserve(reserve);
    offsets_.reserve(pages * 3 + 2);
    append(b_, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    push_pdf_object(b_, offsets_, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t i = 0; i < pages; ++i) kids += (i ? " " : "") + std::to_string(3 + 3 * i) + " 0 R";
    push_pdf_object(b_, offsets_, "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
  }

  void add(PdfPage& p) {
    const size_t i = added_++;
    push_pdf_object(b_, offsets_,
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pdf_fixed(p.page_w, 2) + " " +
                        pdf_fixed(p.page_h, 2) + "] /Resources << /XObject << /Im0 " + std::to_string(5 + 3 * i) +
                        " 0 R >> /ProcSet [/PDF /ImageC] >> /Contents " + std::to_string(4 + 3 * i) + " 0 R >>");
    const std::string content = "q " + pdf_fixed(p.w, 3) + " 0 0 " + pdf_fixed(p.h, 3) + " " + pdf_fixed(p.x, 3) + " " +
                                pdf_fixed(p.y, 3) + " cm /Im0 Do Q";
    push_pdf_object(b_, offsets_,
                    "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    push_pdf_object(b_, offsets_,
                    "<< /Type /XObject /Subtype /Image /Width " + std::to_string(p.image_w) + " /Height " +
                        std::to_string(p.image_h) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter " + p.filter +
                        " /Length " + std::to_string(p.data.size()) + " >>\nstream\n",
                    p.data, "\nendstream");
    Bytes().swap(p.data);
  }

  // Every page announced has been added.
  Bytes finish() && {
    const uint64_t xref = b_.size();
    const size_t n = offsets_.size() + 1;
    append(b_, "xref\n0 " + std::to_string(n) + "\n0000000000 65535 f \n");
    for (uint64_t off : offsets_) {
      char entry[32];
      std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(off));
      append(b_, entry);
    }
    append(b_, "trailer\n<< /Size " + std::to_string(n) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
                   "\n%%EOF\n");
    return std::move(b_);
  }

 private:
  size_t added_ = 0;
  Bytes b_;
  std::vector<uint64_t> offsets_;
};

}  // namespace

Bytes write_pdf(std::vector<PdfPage> pages) {
  // Sized up front: the image bytes dominate, and a growing buffer would copy them again.
  size_t total = 1024;
  for (const PdfPage& p : pages) total += p.data.size() + 1024;
  Document doc(pages.size(), total);
  for (PdfPage& p : pages) doc.add(p);
  return std::move(doc).finish();
}

std::vector<PdfPlacement> pdf_layout(uint32_t width, uint32_t height, std::string_view page) {
  const float W = float(width), H = float(height);
  std::vector<PdfPlacement> out;
  float pw = 0, ph = 0;
  if (page == "a4") {
    pw = kA4W;
    ph = kA4H;
  } else if (page == "letter") {
    pw = kLetterW;
    ph = kLetterH;
  } else {
    const float L = std::max(W, H) * kPdfMaxScale;
    const float s = L > kPdfMaxSide ? (kPdfMaxSide / L) * kPdfMaxScale : kPdfMaxScale;
    out.push_back({0, height, W * s, s * H, 0.0f, 0.0f, W * s, s * H});
    return out;
  }
  const float s = width == 0 ? kPdfMaxScale : std::min((pw - 57.6f) / W, kPdfMaxScale);
  uint32_t rows = saturate_u32(std::floor((ph - 57.6f) / s));
  if (rows == 0) rows = 1;
  const float dw = W * s;
  const float x = (pw - dw) * 0.5f;
  const float top = ph - kPdfMargin;
  for (uint32_t done = 0; done < height;) {
    const uint32_t n = std::min(height - done, rows);
    out.push_back({done, n, pw, ph, x, top - float(n) * s, dw, float(n) * s});
    done += n;
  }
  return out;
}

codec::BytesResult encode_pdf(const stitch2d::Picture& picture, const ExportOpts& opts) {
  const codec::Rgb bg{opts.background[0], opts.background[1], opts.background[2]};
  codec::BytesResult out;
  const std::vector<PdfPlacement> layout = pdf_layout(picture.w, picture.h, opts.pdfPage);
  // Room for the raw pixels, which no page coding exceeds in practice: pages of memory are only
  // made resident as they are written, and the buffer is not moved while it grows.
  Document doc(layout.size(), size_t(picture.w) * picture.h * 3 + 1024 * (layout.size() + 1));
  for (const PdfPlacement& at : layout) {
    // One uncompressed strip at a time beside the picture; each encoded page goes into the
    // document at once, so the encoded pages are never held twice.
    PdfImageResult img =
        pdf_page_image(codec::flatten_rows(picture, bg, at.row0, at.rows), opts.pdfLossless, opts.quality);
    if (!img.ok()) {
      out.error = std::move(img.error);
      return out;
    }
    PdfPage page{std::move(img.image.data),
                 std::move(img.image.filter),
                 img.image.image_w,
                 img.image.image_h,
                 at.page_w,
                 at.page_h,
                 at.x,
                 at.y,
                 at.w,
                 at.h};
    doc.add(page);
  }
  out.bytes = std::move(doc).finish();
  return out;
}

}  // namespace tb::exporting
