// JPEG through libjpeg-turbo, decoded straight into RGBA (grey, YCbCr, RGB) or
// through CMYK (Adobe CMYK/YCCK files, stored inverted). Large baseline pictures are
// decoded in horizontal bands on several threads.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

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

// From this many pixels up a picture is decoded in bands: below it, starting the
// threads costs about as much as they save.
constexpr uint64_t kMinBandedPixels = 1000000;
// More bands gain little: every band must entropy-decode all the rows above its own.
constexpr int kMaxBands = 4;
// Costs in rows of a full decode, for placing the band boundaries (about what 1920 x 1080
// document frames at quality 85 take): skipping a row, which only entropy-decodes it,
// and filling the fresh output picture with zeros (page faults included), which the
// calling thread does while the other bands skip.
constexpr double kSkipCost = 0.45;
constexpr double kAllocCost = 0.25;
// Rows handed to libjpeg per call in a band.
constexpr int kRowsPerRead = 16;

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

// One decompressor with our error handling; jpeg_destroy_decompress on the way out.
struct Decoder {
  JpegState st{};
  jpeg_decompress_struct d{};
  Decoder() {
    d.err = jpeg_std_error(&st.err);
    st.err.error_exit = on_error;
    st.err.emit_message = on_message;
    st.progress.progress_monitor = on_progress;
  }
  ~Decoder() { jpeg_destroy_decompress(&d); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
};

// Everything but the start of decompression, shared by every pass over the file.
// Called right after setjmp, by a function with only C objects in its frame.
void start_reading(jpeg_decompress_struct* d, JpegState* st, Span in) {
  jpeg_create_decompress(d);
  d->mem->max_memory_to_use = kMaxDecoderMemory;
  d->progress = &st->progress;
  jpeg_mem_src(d, in.data(), (unsigned long)in.size());
  jpeg_read_header(d, TRUE);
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
  start_reading(d, st, in);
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
        if (inverted) {
          c = 255 - c;
          m = 255 - m;
          y = 255 - y;
          k = 255 - k;
        }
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

std::string decode_serial(Span in, Picture* out) {
  Decoder dec;
  if (run(&dec.d, &dec.st, in, out)) return "";
  *out = Picture{};
  return std::string("JPEG: ") + dec.st.msg;
}

// What the header says about splitting the decode.
struct Layout {
  uint32_t w = 0, h = 0;
  uint32_t imcu_height = 0;  // rows of one row of MCUs
  bool bandable = false;
};

// Bands rely on jpeg_skip_scanlines, so only the layouts checked to give the same
// bytes as one pass qualify: one interleaved Huffman scan (baseline or extended
// sequential), grey or three components with full-resolution chroma and luma
// sampled 1 or 2 each way (4:4:4, 4:2:2, 4:4:0, 4:2:0). Everything else, progressive
// and CMYK included, takes the single pass.
bool bandable(const jpeg_decompress_struct* d) {
  if (d->progressive_mode || d->arith_code || d->comps_in_scan != d->num_components) return false;
  const jpeg_component_info* c = d->comp_info;
  if (d->num_components == 1)
    return d->jpeg_color_space == JCS_GRAYSCALE && c[0].h_samp_factor == 1 && c[0].v_samp_factor == 1;
  if (d->num_components != 3 || (d->jpeg_color_space != JCS_YCbCr && d->jpeg_color_space != JCS_RGB)) return false;
  for (int i = 1; i < 3; ++i)
    if (c[i].h_samp_factor != 1 || c[i].v_samp_factor != 1) return false;
  return c[0].h_samp_factor <= 2 && c[0].v_samp_factor <= 2;
}

// Only C objects in this frame.
bool read_layout(jpeg_decompress_struct* d, JpegState* st, Span in, Layout* lay) {
  if (setjmp(st->jump)) return false;
  start_reading(d, st, in);
  lay->w = d->image_width;
  lay->h = d->image_height;
  lay->imcu_height = uint32_t(d->max_v_samp_factor) * DCTSIZE;
  lay->bandable = bandable(d);
  return true;
}

// The output picture of a banded decode: the calling thread allocates it while the
// other bands are still skipping, and they wait for it before writing a row.
struct Target {
  std::mutex m;
  std::condition_variable cv;
  int state = 0;  // 0 not yet allocated, 1 ready, -1 allocation failed
  Picture* out = nullptr;
};

void publish(Target* t, int state) {
  {
    std::lock_guard<std::mutex> g(t->m);
    t->state = state;
  }
  t->cv.notify_all();
}

bool wait_ready(Target* t) {
  std::unique_lock<std::mutex> g(t->m);
  t->cv.wait(g, [t] { return t->state != 0; });
  return t->state > 0;
}

// Decodes rows y0 .. y1 - 1 into the target: skips to y0 (entropy decoding only),
// reads its rows, and stops there unless it is the last band, which finishes the
// file so a damaged end fails as it does in one pass.
// Only C objects in this frame.
bool run_band(jpeg_decompress_struct* d, JpegState* st, Span in, Target* t, uint32_t y0, uint32_t y1) {
  if (setjmp(st->jump)) return false;
  start_reading(d, st, in);
  if (!bandable(d)) return false;
  d->out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(d);
  if (y0 > 0) jpeg_skip_scanlines(d, y0);
  if (d->output_scanline != y0 || !wait_ready(t)) return false;
  Picture* out = t->out;
  if (d->output_width != out->w || d->output_height != out->h || d->output_components != 4 || y1 > out->h) return false;
  JSAMPROW rows[kRowsPerRead];
  while (d->output_scanline < y1) {
    const uint32_t y = d->output_scanline;
    const uint32_t n = std::min<uint32_t>(kRowsPerRead, y1 - y);
    for (uint32_t i = 0; i < n; ++i) rows[i] = out->row(y + i);
    if (jpeg_read_scanlines(d, rows, n) == 0) return false;
  }
  if (y1 == out->h) jpeg_finish_decompress(d);
  return true;
}

bool decode_band(Span in, Target* t, uint32_t y0, uint32_t y1) {
  Decoder dec;
  return run_band(&dec.d, &dec.st, in, t, y0, y1);
}

// Where each band's rows begin (a row of MCUs at a time), then h. A band starting at
// row r begins writing after max(alloc, skip * r) and should end with the others, so
// lower bands are shorter; the finishing time is found by bisection.
std::vector<uint32_t> band_starts(uint32_t h, uint32_t imcu_height, int bands) {
  const uint32_t imcu_rows = (h + imcu_height - 1) / imcu_height;
  bands = std::clamp<int>(bands, 1, int(std::min<uint32_t>(imcu_rows, 1024)));
  const double alloc = kAllocCost * h;
  // The row the band after the last would start at, when every band ends at `finish`.
  auto reach = [&](double finish, std::vector<double>* starts) {
    double r = 0;
    for (int k = 0; k < bands; ++k) {
      if (starts) starts->push_back(r);
      r += std::max(0.0, finish - std::max(alloc, kSkipCost * r));
    }
    return r;
  };
  double lo = alloc, hi = alloc + h;
  for (int i = 0; i < 50; ++i) {
    const double mid = (lo + hi) / 2;
    (reach(mid, nullptr) < h ? lo : hi) = mid;
  }
  std::vector<double> exact;
  reach(hi, &exact);
  std::vector<uint32_t> starts{0};
  for (int k = 1; k < bands; ++k) {
    const uint32_t row = uint32_t(std::lround(exact[size_t(k)] / imcu_height)) * imcu_height;
    if (row > starts.back() && row < h) starts.push_back(row);
  }
  starts.push_back(h);
  return starts;
}

int processors() {
  static const int n = [] {
    cpu_set_t set;
    int count = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
    if (count <= 0) count = int(std::thread::hardware_concurrency());
    return std::max(count, 1);
  }();
  return n;
}

// Allocates the w x h picture and decodes the bands given by `starts` on one thread
// each (the first on this one, after the allocation); true when every band succeeded.
bool decode_bands(Span in, uint32_t w, uint32_t h, const std::vector<uint32_t>& starts, Picture* out) {
  const size_t bands = starts.size() - 1;
  Target target;
  target.out = out;
  std::vector<char> ok(bands, 0);
  std::vector<std::thread> threads;
  std::vector<size_t> here;  // bands no thread could be started for
  threads.reserve(bands);
  here.reserve(bands);  // nothing may throw once a thread runs
  for (size_t k = 1; k < bands; ++k) {
    try {
      threads.emplace_back([&, k] { ok[k] = decode_band(in, &target, starts[k], starts[k + 1]); });
    } catch (const std::exception&) {  // no thread (or no memory for one)
      here.push_back(k);
    }
  }
  const bool allocated = alloc_picture(w, h, out).empty();
  publish(&target, allocated ? 1 : -1);
  if (allocated) {
    ok[0] = decode_band(in, &target, starts[0], starts[1]);
    for (size_t k : here) ok[k] = decode_band(in, &target, starts[k], starts[k + 1]);
  }
  for (std::thread& t : threads) t.join();
  return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

}  // namespace

std::string decode_jpeg_in_bands(Span in, int bands, Picture* out, int* used) {
  if (used) *used = 1;
  Layout lay;
  {
    Decoder dec;
    if (!read_layout(&dec.d, &dec.st, in, &lay)) lay.bandable = false;
  }
  if (bands == 0) {
    const bool big = uint64_t(lay.w) * lay.h >= kMinBandedPixels;
    bands = big ? std::min(processors(), kMaxBands) : 1;
  }
  if (lay.bandable && bands > 1) {
    const std::vector<uint32_t> starts = band_starts(lay.h, lay.imcu_height, bands);
    // Any failure (a damaged file, no memory) is left to the single pass, so the
    // outcome and its message are exactly the single pass's.
    if (starts.size() > 2 && check_picture_size(lay.w, lay.h).empty() && decode_bands(in, lay.w, lay.h, starts, out)) {
      if (used) *used = int(starts.size() - 1);
      return "";
    }
  }
  return decode_serial(in, out);
}

std::string decode_jpeg(Span in, Picture* out) { return decode_jpeg_in_bands(in, 0, out, nullptr); }

}  // namespace tb::codec::detail
