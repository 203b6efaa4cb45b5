/*
 * Compares PDF output as text, from exact bytes to page layouts. write_pdf is checked byte for
 * byte on zero pages and on one; encode_pdf runs on plain pictures, and pages_of pulls the page
 * sizes and drawing lines out of its document. pdf_layout and pdf_page_image are called directly
 * where the pixels or the whole document are not needed. Images are JPEG unless a test turns
 * pdfLossless on.
 */
#include "export/pdf.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace tb::exporting {
namespace {

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

stitch2d::Picture grey(uint32_t w, uint32_t h) {
  stitch2d::Picture p;
  p.w = w;
  p.h = h;
  // Sets alpha to 200 as well, so these pictures are partly transparent and are blended with the
  // background.
  p.bytes.assign(size_t(w) * h * 4, 200);
  return p;
}

// MediaBox and drawing of each page, as written.
using PageText = std::string;  // "<MediaBox numbers> | <drawing>"

std::vector<PageText> pages_of(const std::string& doc) {
  std::vector<std::string> boxes, draws;
  static const std::regex box(R"(/MediaBox \[0 0 ([^\]]+)\])"), draw(R"(stream\n(q [^\n]+ cm /Im0 Do Q)\n)");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), box); it != std::sregex_iterator(); ++it)
    boxes.push_back((*it)[1]);
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), draw); it != std::sregex_iterator(); ++it)
    draws.push_back((*it)[1]);
  std::vector<PageText> out;
  // Pairs the n-th box with the n-th drawing and stops at the shorter list, so a page lacking
  // either one shows up as a missing entry.
  for (size_t i = 0; i < boxes.size() && i < draws.size(); ++i) out.push_back(boxes[i] + " | " + draws[i]);
  return out;
}

TEST(PdfWriter, EmptyDocumentBytes) {
  // The two header lines take 9 + 6 = 15 bytes, which is where object 1 starts. An xref entry is
  // exactly 20 bytes, hence the space ahead of each newline.
  const std::string want =
      "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Count 0 /Kids [] >>\nendobj\n"
      "xref\n0 3\n0000000000 65535 f \n0000000015 00000 n \n0000000064 00000 n \n"
      "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n116\n%%EOF\n";
  EXPECT_EQ(text(write_pdf({})), want);
  // A strip layout of a picture without rows is the same document.
  ExportOpts o;
  o.pdfPage = "a4";
  // No rows means no strips, so no image is encoded; JPEG would refuse a height of 0.
  EXPECT_EQ(text(encode_pdf(grey(30, 0), o).bytes), want);
}

TEST(PdfWriter, OnePageDocumentBytes) {
  std::vector<PdfPage> pages;
  // After the image size come the page 10 x 20, the corner 1, 2 and the drawn size 3 x 4; the cm
  // line writes them as width, height, corner.
  pages.push_back({{'a', 'b', 'c'}, "/DCTDecode", 1, 1, 10, 20, 1, 2, 3, 4});
  const std::string page =
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10.00 20.00] /Resources << /XObject << /Im0 5 0 R >> "
      "/ProcSet [/PDF /ImageC] >> /Contents 4 0 R >>\nendobj\n";
  const std::string content =
      "4 0 obj\n<< /Length 42 >>\nstream\nq 3.000 0 0 4.000 1.000 2.000 cm /Im0 Do Q\nendstream\nendobj\n";
  const std::string image =
      "5 0 obj\n<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
      "/Filter /DCTDecode /Length 3 >>\nstream\nabc\nendstream\nendobj\n";
  const std::string head =
      "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Count 1 /Kids [3 0 R] >>\nendobj\n";
  // Offsets are summed from the expected pieces, not taken from the output, so a wrong offset
  // cannot confirm itself.
  const size_t o3 = head.size(), o4 = o3 + page.size(), o5 = o4 + content.size(), x = o5 + image.size();
  char xref[200];
  std::snprintf(xref, sizeof xref,
                "xref\n0 6\n0000000000 65535 f \n0000000015 00000 n \n0000000064 00000 n \n%010zu 00000 n \n"
                "%010zu 00000 n \n%010zu 00000 n \ntrailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF\n",
                o3, o4, o5, x);
  EXPECT_EQ(text(write_pdf(std::move(pages))), head + page + content + image + xref);
}

TEST(PdfWriter, LayoutExamples) {
  struct Case {
    std::string page;
    uint32_t w, h;
    std::vector<PageText> want;
  };
  const std::string a4 = "595.28 841.89", letter = "612.00 792.00";
  // For 600 x 2000 on A4 the width at 0.75 is 450, centred at (595.28 - 450) / 2 = 72.64. The
  // height between the margins is 784.29, which holds 1045 whole rows or 783.75 points, and the
  // strip hangs from the top at y = 841.89 - 28.8 - 783.75 = 29.34. The 955 rows left make 716.25
  // points. "A4", "Letter" and " a4" are not the exact names, so they get a fitted page.
  const std::vector<Case> cases = {
      {"a4",
       600,
       2000,
       {a4 + " | " + "q 450.000 0 0 783.750 72.640 29.340 cm /Im0 Do Q",
        a4 + " | " + "q 450.000 0 0 716.250 72.640 96.840 cm /Im0 Do Q"}},
      {"letter",
       600,
       1958,
       {letter + " | " + "q 450.000 0 0 734.250 81.000 28.950 cm /Im0 Do Q",
        letter + " | " + "q 450.000 0 0 734.250 81.000 28.950 cm /Im0 Do Q"}},
      {"letter",
       600,
       980,
       {letter + " | " + "q 450.000 0 0 734.250 81.000 28.950 cm /Im0 Do Q",
        letter + " | " + "q 450.000 0 0 0.750 81.000 762.450 cm /Im0 Do Q"}},
      {"a4", 1, 1, {a4 + " | " + "q 0.750 0 0 0.750 297.265 812.340 cm /Im0 Do Q"}},
      {"a4", 716, 10, {a4 + " | " + "q 537.000 0 0 7.500 29.140 805.590 cm /Im0 Do Q"}},
      {"a4",
       1000,
       3000,
       {a4 + " | " + "q 537.680 0 0 783.938 28.800 29.153 cm /Im0 Do Q",
        a4 + " | " + "q 537.680 0 0 783.938 28.800 29.153 cm /Im0 Do Q",
        a4 + " | " + "q 537.680 0 0 45.165 28.800 767.925 cm /Im0 Do Q"}},
      {"a4", 20000, 5, {a4 + " | " + "q 537.680 0 0 0.134 28.800 812.956 cm /Im0 Do Q"}},
      {"fit", 800, 600, {std::string("600.00 450.00") + " | " + "q 600.000 0 0 450.000 0.000 0.000 cm /Im0 Do Q"}},
      {"", 19200, 100, {std::string("14400.00 75.00") + " | " + "q 14400.000 0 0 75.000 0.000 0.000 cm /Im0 Do Q"}},
      {"A4", 19201, 100, {std::string("14400.00 75.00") + " | " + "q 14399.999 0 0 74.996 0.000 0.000 cm /Im0 Do Q"}},
      {" a4", 8, 4, {std::string("6.00 3.00") + " | " + "q 6.000 0 0 3.000 0.000 0.000 cm /Im0 Do Q"}},
      {"Letter", 8, 4, {std::string("6.00 3.00") + " | " + "q 6.000 0 0 3.000 0.000 0.000 cm /Im0 Do Q"}},
  };
  for (const Case& c : cases) {
    ExportOpts o;
    o.pdfPage = c.page;
    o.pdfLossless = true;
    codec::BytesResult r = encode_pdf(grey(c.w, c.h), o);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(pages_of(text(r.bytes)), c.want) << c.page << " " << c.w << "x" << c.h;
  }
}

TEST(PdfWriter, LayoutOfPicturesTooBigToEncodeHere) {
  // Rows per page and the last strip, without the pixels.
  const std::vector<PdfPlacement> a4 = pdf_layout(1000, 3000, "a4");
  ASSERT_EQ(a4.size(), 3u);
  // A width of 1000 scales by 537.68 / 1000, so 784.29 / 0.53768 = 1458.7 rows fit and 1458 are
  // used; 3000 - 2 * 1458 leaves 84.
  EXPECT_EQ(a4[0].rows, 1458u);
  EXPECT_EQ(a4[2].rows, 84u);
  EXPECT_EQ(pdf_layout(600, 1045 * 3, "a4").size(), 3u);
  EXPECT_EQ(pdf_layout(600, 979, "letter").size(), 1u);
  const PdfPlacement tall = pdf_layout(1000, 70000, "fit").at(0);
  EXPECT_EQ(pdf_fixed(tall.page_w, 2) + " " + pdf_fixed(tall.page_h, 2), "205.71 14400.00");
  // 717 is the first width too wide at 0.75 (537.75 against 537.68), so the scale drops and the
  // strip fills the space between the margins.
  const PdfPlacement wide = pdf_layout(717, 1, "a4").at(0);
  EXPECT_LT(wide.w / 717.0f, 0.75f);
  EXPECT_EQ(pdf_fixed(wide.w, 3) + " " + pdf_fixed(wide.x, 3), "537.680 28.800");
}

TEST(PdfWriter, StructureOffsets) {
  ExportOpts o;
  o.pdfPage = "a4";
  const std::string doc = text(encode_pdf(grey(600, 2000), o).bytes);
  EXPECT_EQ(doc.find("1 0 obj"), 15u);
  EXPECT_EQ(doc.find("2 0 obj"), 64u);
  EXPECT_NE(doc.find("/Size 9 /Root"), std::string::npos);  // 3n + 3 for two pages
  EXPECT_NE(doc.find("8 0 obj"), std::string::npos);
  EXPECT_EQ(doc.find("9 0 obj"), std::string::npos);
  const size_t sx = doc.rfind("startxref\n") + 10;
  // The first "xref" line in the document is the table, as the one inside startxref comes after
  // it.
  EXPECT_EQ(std::stoull(doc.substr(sx)), doc.find("xref\n"));
}

TEST(PdfWriter, QualityClampsAndLosslessIgnoresIt) {
  const codec::RgbPicture strip = codec::flatten_on_background(grey(40, 30), {});
  EXPECT_EQ(pdf_page_image(strip, false, 0).image.data, pdf_page_image(strip, false, 1).image.data);
  EXPECT_EQ(pdf_page_image(strip, false, 255).image.data, pdf_page_image(strip, false, 100).image.data);
  // Guards the two checks above, which would also pass if quality were ignored.
  EXPECT_NE(pdf_page_image(strip, false, 50).image.data, pdf_page_image(strip, false, 100).image.data);
  EXPECT_EQ(pdf_page_image(strip, true, 3).image.data, pdf_page_image(strip, true, 90).image.data);
  const PdfImage jpeg = pdf_page_image(strip, false, 90).image;
  EXPECT_EQ(jpeg.filter, "/DCTDecode");
  EXPECT_EQ(jpeg.image_w, 40u);
  EXPECT_EQ(jpeg.image_h, 30u);
  const PdfImage flate = pdf_page_image(strip, true, 90).image;
  EXPECT_EQ(flate.filter, "/FlateDecode");
  EXPECT_EQ(flate.data[0], 0x78);
}

TEST(PdfWriter, JpegSizeLimitAndLosslessEscape) {
  ExportOpts o;
  codec::BytesResult lossy = encode_pdf(grey(1, 70000), o);
  EXPECT_EQ(lossy.error,
            "Format error encoding Jpeg:\nInvalid image size (1 x 70000) to encode as JPEG: width and height must be "
            ">= 1 and <= 65535");
  EXPECT_TRUE(lossy.bytes.empty());
  // The 65535 limit belongs to JPEG; the same picture as a zlib stream has no such bound.
  o.pdfLossless = true;
  EXPECT_TRUE(encode_pdf(grey(1, 70000), o).ok());
}

TEST(PdfWriter, FlattensOnTheBackground) {
  stitch2d::Picture clear = grey(2, 2);
  for (size_t i = 3; i < clear.bytes.size(); i += 4) clear.bytes[i] = 0;
  ExportOpts o;
  o.pdfLossless = true;
  o.background = {10, 20, 30};
  const std::string doc = text(encode_pdf(clear, o).bytes);
  const codec::RgbPicture want = codec::flatten_on_background(clear, {10, 20, 30});
  // The quality passed here has no effect on a lossless image, and the same pixels give the same
  // stream, so its bytes can be searched for in the document.
  const PdfImage img = pdf_page_image(want, true, 0).image;
  EXPECT_NE(doc.find(std::string(img.data.begin(), img.data.end())), std::string::npos);
}

}  // namespace
}  // namespace tb::exporting
