// GIF through giflib, first image only, drawn onto the logical screen; the rest of
// the file (further frames) is not read. Pixels the image does not cover, and its
// transparent index, stay transparent.
#include <gif_lib.h>

#include <algorithm>
#include <vector>

#include "codec/internal.h"

namespace tb::codec::detail {

namespace {

// pos never passes in.size(), which keeps the subtraction in on_read from wrapping.
struct Reader {
  Span in;
  size_t pos = 0;
};

// Hands giflib the next bytes; near the end it returns fewer than asked, which giflib takes as a
// read failure.
int on_read(GifFileType* gif, GifByteType* out, int n) {
  auto* r = static_cast<Reader*>(gif->UserData);
  const size_t take = std::min(size_t(n < 0 ? 0 : n), r->in.size() - r->pos);
  std::memcpy(out, r->in.data() + r->pos, take);
  r->pos += take;
  return int(take);
}

std::string gif_text(int code) {
  const char* s = GifErrorString(code);
  return std::string("GIF: ") + (s ? s : "decoding failed");
}

// Walks the records up to the first image and paints it. On an error out may be partly painted,
// and the text may lack the "GIF: " prefix; decode_gif settles both.
std::string first_image(GifFileType* gif, Picture* out) {
  // -1 equals no pixel index, so without a graphics control block every pixel is drawn.
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return gif_text(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return "GIF: the file holds no image";
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return gif_text(gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be consumed up to the null block, or the next record type
      // would be read from inside the extension.
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return gif_text(gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return gif_text(gif->Error);
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return "GIF: the image has no colour table";
    if (d.Width <= 0 || d.Height <= 0) return describe(Error::ZeroSize);
    // The frame is decoded whole even where it leaves the screen: bound its size too.
    size_t frame_bytes = 0;
    // alloc_picture below checks only the screen: a 10 x 10 screen could carry a 60000 x 60000
    // frame, 14.4 GB as RGBA.
    if (!stitch2d::rgba_size(uint64_t(d.Width), uint64_t(d.Height), &frame_bytes) || frame_bytes > max_decoded_bytes())
      return describe(Error::TooLarge);
    // A zero screen side falls back to the image's far edge: Left 5 and Width 10 give 15.
    const uint64_t sw = gif->SWidth > 0 ? uint64_t(gif->SWidth) : uint64_t(d.Left) + d.Width;
    const uint64_t sh = gif->SHeight > 0 ? uint64_t(gif->SHeight) : uint64_t(d.Top) + d.Height;
    std::string err = alloc_picture(sw, sh, out);
    if (!err.empty()) return err;
    std::vector<GifPixelType> line(size_t(d.Width));
    // Interlaced rows arrive in four passes; for height 10 they are 0 8, then 4, then 2 6, then 1
    // 3 5 7 9.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
      for (int fy = start; fy < d.Height; fy += step) {
        // Read before the row test, since lines come from one compressed stream and a row below
        // the screen must still be consumed.
        if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return gif_text(gif->Error);
        const uint64_t y = uint64_t(d.Top) + fy;
        if (y >= out->h) continue;
        uint8_t* row = out->row(uint32_t(y));
        for (int fx = 0; fx < d.Width; ++fx) {
          const uint64_t x = uint64_t(d.Left) + fx;
          if (x >= out->w) break;
          const int idx = line[size_t(fx)];
          // Tested before the range check, so a transparent index beyond the colour table is no
          // error.
          if (idx == transparent) continue;
          if (idx >= map->ColorCount) return describe(Error::BadPalette);
          uint8_t* p = row + x * 4;
          p[0] = map->Colors[idx].Red;
          p[1] = map->Colors[idx].Green;
          p[2] = map->Colors[idx].Blue;
          p[3] = 255;
        }
      }
    }
    return "";
  }
}

}  // namespace

std::string decode_gif(Span in, Picture* out) {
  Reader r{in};
  int code = 0;
  GifFileType* gif = DGifOpen(&r, on_read, &code);
  if (!gif) return gif_text(code);
  std::string err = first_image(gif, out);
  // Frees gif, so first_image has already turned gif->Error into text; the close result is
  // ignored.
  DGifCloseFile(gif, &code);
  if (err.empty()) return "";
  *out = Picture{};
  return err.rfind("GIF: ", 0) == 0 ? err : "GIF: " + err;
}

}  // namespace tb::codec::detail
