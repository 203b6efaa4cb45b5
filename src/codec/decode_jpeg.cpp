// JPEG through libjpeg-turbo, decoded straight into RGBA (grey, YCbCr, RGB) or
// through CMYK (Adobe CMYK/YCCK files, stored inverted).
#include <csetjmp>
#include <cstddef>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "codec/internal.h"

namespace tb::codec::detail {

namespace {

// A progressive file may hold any number of scans, each a pass over the whole
// picture: a small crafted file could keep the decoder busy for minutes. Real
// encoders write about ten.
constexpr int kMaxProgressiveScans = 1000;

// Memory libjpeg may take for its own buffers (coefficients of a progressive file
// of the largest allowed picture fit well within this).
constexpr long kMaxDecoderMemory = 1024L << 20;

struct JpegState {
  jpeg_error_mgr err;  // first member: libjpeg hands back a pointer to it
  jpeg_progress_mgr progress;
  jmp_buf jump;
  char msg[JMSG_LENGTH_MAX + 32];
};

void on_error(j_common_ptr c) {
  auto* st = reinterpret_cast<JpegState*>(c->err);
  char text[JMSG_LENGTH_MAX];
  c->err->format_message(c, text);
  std::snprintf(st->msg, sizeof st->msg, "%s", text);
  longjmp(st->jump, 1);
}

// A file that ends early decodes as grey padding with only a warning; that is
// lost data, so it fails. Other warnings (stray bytes between markers) are harmless.
void on_message(j_common_ptr c, int level) {
  if (level == -1 && c->err->msg_code == JWRN_JPEG_EOF) {
    auto* st = reinterpret_cast<JpegState*>(c->err);
    std::snprintf(st->msg, sizeof st->msg, "%s", describe(Error::Truncated));
    longjmp(st->jump, 1);
  }
}

void on_progress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->is_decompressor && d->progressive_mode && d->input_scan_number > kMaxProgressiveScans) {
    auto* st = reinterpret_cast<JpegState*>(c->err);
    std::snprintf(st->msg, sizeof st->msg, "too many progressive scans");
    longjmp(st->jump, 1);
  }
}

bool prepare(JpegState* st, uint64_t w, uint64_t h, Picture* out) {
  std::string err = alloc_picture(w, h, out);
  if (err.empty()) return true;
  std::snprintf(st->msg, sizeof st->msg, "%s", err.c_str());
  return false;
}

// Only C objects in this frame: a longjmp lands in the setjmp below.
bool run(jpeg_decompress_struct* d, JpegState* st, Span in, Picture* out) {
  if (setjmp(st->jump)) return false;
  jpeg_create_decompress(d);
  d->mem->max_memory_to_use = kMaxDecoderMemory;
  d->progress = &st->progress;
  jpeg_mem_src(d, in.data(), (unsigned long)in.size());
  jpeg_read_header(d, TRUE);
  const bool cmyk = d->jpeg_color_space == JCS_CMYK || d->jpeg_color_space == JCS_YCCK;
  d->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  if (!prepare(st, d->image_width, d->image_height, out)) return false;
  jpeg_start_decompress(d);
  if (d->output_width != out->w || d->output_height != out->h || d->output_components != 4) {
    std::snprintf(st->msg, sizeof st->msg, "%s", describe(Error::Unsupported));
    return false;
  }
  const bool inverted = cmyk && d->saw_Adobe_marker;
  while (d->output_scanline < d->output_height) {
    JSAMPROW row = out->row(d->output_scanline);
    jpeg_read_scanlines(d, &row, 1);
    if (cmyk) {
      // Convert CMYK in place: r = (255 - c) * (255 - k) / 255, from stored inks.
      for (uint32_t x = 0; x < out->w; ++x) {
        uint8_t* p = row + size_t(x) * 4;
        int c = p[0], m = p[1], y = p[2], k = p[3];
        if (inverted) { c = 255 - c; m = 255 - m; y = 255 - y; k = 255 - k; }
        p[0] = uint8_t((255 - c) * (255 - k) / 255);
        p[1] = uint8_t((255 - m) * (255 - k) / 255);
        p[2] = uint8_t((255 - y) * (255 - k) / 255);
        p[3] = 255;
      }
    }
  }
  jpeg_finish_decompress(d);
  return true;
}

}  // namespace

std::string decode_jpeg(Span in, Picture* out) {
  JpegState st{};
  jpeg_decompress_struct d{};
  d.err = jpeg_std_error(&st.err);
  st.err.error_exit = on_error;
  st.err.emit_message = on_message;
  st.progress.progress_monitor = on_progress;
  const bool ok = run(&d, &st, in, out);
  jpeg_destroy_decompress(&d);
  if (ok) return "";
  *out = Picture{};
  return std::string("JPEG: ") + st.msg;
}

}  // namespace tb::codec::detail
