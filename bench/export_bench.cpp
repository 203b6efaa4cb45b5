// Export timings.
//   export_bench <picture file> <output folder>
//     writes the picture in every export format (out.<ext>; PDF as out-fit.pdf and out-a4.pdf)
//     and prints the time of each; with a third argument --lossless-pdf the PDF pages are lossless.
//   export_bench --make <screenshot|photo> <w> <h> <file.png>   (the pictures below, as files)
//   export_bench --anchors <picture file>   (the format timings and anchors below for that picture)
//   export_bench            (or with Google Benchmark options, as scripts/bench.sh passes them)
//     takes a real 1920x1080 screenshot (bench/fixtures), makes a synthetic one and a 4000x3000
//     photo, times every format and compares
//     PNG with libpng at its defaults, JPEG with cjpeg, WebP with cwebp -lossless and GIF with
//     ImageMagick's -colors 256; then times the PDF writer against img2pdf and ImageMagick on
//     a 1920x60000 screenshot-like picture (A4 strips, JPEG) and a 1000x70000 one (fitted,
//     lossless), with peak memory (each run in a child process of its own).
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/encoders.h"
#include "codec/files.h"
#include "export/encode.h"
#include "export/pdf.h"

namespace {

namespace fs = std::filesystem;
using tb::codec::Bytes;
using tb::codec::Picture;
using Clock = std::chrono::steady_clock;

extern "C" char** environ;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Run {
  double ms = -1;
  long peak_kib = 0;
  bool ok = false;
};

// A program run to its end; wall time and the child's peak resident memory.
Run spawn_once(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Run r;
  const auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  r.ms = ms_since(t0);
  r.peak_kib = ru.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// The best time of three runs.
Run spawn(const std::vector<std::string>& argv) {
  Run best;
  for (int i = 0; i < 3; ++i) {
    Run r = spawn_once(argv);
    if (!r.ok) return r;
    if (best.ms < 0 || r.ms < best.ms) best = r;
  }
  return best;
}

// A function run in a forked child: its time, measured inside, and its peak memory.
template <class F>
Run in_child(F f) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    double ms = f();
    ssize_t w = write(pipefd[1], &ms, sizeof ms);
    _exit(w == sizeof ms && ms >= 0 ? 0 : 1);
  }
  close(pipefd[1]);
  Run r;
  double ms = -1;
  if (read(pipefd[0], &ms, sizeof ms) != sizeof ms) ms = -1;
  close(pipefd[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  r.ms = ms;
  r.peak_kib = ru.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

uint32_t lcg(uint32_t& s) { return s = s * 1664525u + 1013904223u; }

// White page with lines of word-like runs, a toolbar gradient, coloured panels, and a
// noisy photo block every few screens.
Picture screenshot(uint32_t w, uint32_t h) {
  Picture s = Picture::white(w, h);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = s.row(y);
    const uint32_t block = y / 1080, in = y % 1080;
    if (block % 4 == 3 && in >= 200 && in < 600) {
      for (uint32_t x = w / 6; x < w * 2 / 3; ++x) {
        uint8_t* px = row + size_t(x) * 4;
        const uint32_t r = lcg(seed) >> 24;
        px[0] = uint8_t((x + y) / 8 + r % 16), px[1] = uint8_t(y / 5 + r % 8), px[2] = uint8_t(x / 9 + r % 12);
      }
      continue;
    }
    if (in < 60) {
      for (uint32_t x = 0; x < w; ++x) row[x * 4] = uint8_t(230 - in), row[x * 4 + 1] = uint8_t(232 - in);
      continue;
    }
    const uint32_t line = (in - 60) % 24;
    if (line >= 4 && line <= 17) {
      uint32_t word = (y / 24) * 7919u;
      for (uint32_t x = w / 24; x < w * 7 / 8;) {
        word = word * 1103515245u + 12345u;
        const uint32_t len = 20 + (word >> 16) % 90;
        for (uint32_t k = 0; k < len && x + k < w; ++k)
          if (((x + k) * 5 + line * 3 + (word >> 8)) % 7 < 3) {
            uint8_t* px = row + size_t(x + k) * 4;
            px[0] = px[1] = px[2] = uint8_t(30 + line * 4);
          }
        x += len + 12;
      }
    }
    if (block % 3 == 1)
      for (uint32_t x = w * 91 / 100; x < w * 99 / 100; ++x)
        row[x * 4] = 40, row[x * 4 + 1] = 120, row[x * 4 + 2] = 200;
  }
  return s;
}

// Smooth gradients with fine grain, like a camera picture.
Picture photo(uint32_t w, uint32_t h) {
  Picture p = Picture::white(w, h);
  uint32_t seed = 99;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = p.row(y) + size_t(x) * 4;
      const uint32_t n = lcg(seed) >> 27;
      px[0] = uint8_t((x * 255 / w + n) & 255);
      px[1] = uint8_t(((x + y) * 200 / (w + h) + (y * 37 / h) + n) & 255);
      px[2] = uint8_t((255 - y * 255 / h + n / 2) & 255);
    }
  return p;
}

bool write(const fs::path& p, const Bytes& b) { return tb::codec::write_file_atomic(p.string(), b).empty(); }

// libpng with nothing set but the picture's shape: its default level and filter choice.
Bytes libpng_defaults(const Picture& p) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp s, png_bytep d, size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(s));
        o->insert(o->end(), d, d + n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, p.w, p.h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < p.h; ++y) png_write_row(png, p.row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The export formats in the Save dialog's order.
const char* const kFormats[] = {"png", "jpg", "pdf", "tiff", "gif", "webp", "bmp", "ico", "tga", "ppm", "qoi"};

struct Timed {
  std::string name;
  double ms;
  size_t bytes;
};

// The best of `repeats` runs of each format.
std::vector<Timed> write_all(const Picture& pic, const fs::path& dir, bool lossless_pdf = false, int repeats = 1) {
  std::vector<Timed> out;
  for (const char* f : kFormats) {
    std::vector<std::pair<std::string, std::string>> variants;  // file name, pdf page
    if (std::string(f) == "pdf")
      variants = {{"out-fit.pdf", "fit"}, {"out-a4.pdf", "a4"}};
    else
      variants = {{std::string("out.") + f, ""}};
    for (const auto& [name, page] : variants) {
      tb::exporting::ExportOpts o;
      o.format = f;
      o.pdfPage = page;
      o.pdfLossless = lossless_pdf;
      tb::codec::BytesResult r;
      double ms = 1e300;
      for (int i = 0; i < repeats; ++i) {
        const auto t0 = Clock::now();
        r = tb::exporting::encode_export(pic, o);
        ms = std::min(ms, ms_since(t0));
      }
      if (!r.ok()) {
        std::printf("%-12s failed: %s\n", name.c_str(), r.error.c_str());
        continue;
      }
      write(dir / name, r.bytes);
      out.push_back({name, ms, r.bytes.size()});
      std::printf("%-12s %9.1f ms %12zu bytes\n", name.c_str(), ms, r.bytes.size());
    }
  }
  return out;
}

double find_ms(const std::vector<Timed>& t, const std::string& name, size_t* bytes = nullptr) {
  for (const Timed& x : t)
    if (x.name == name) {
      if (bytes) *bytes = x.bytes;
      return x.ms;
    }
  return -1;
}

void anchor_line(const char* what, double ours, const Run& theirs) {
  if (!theirs.ok) {
    std::printf("  %-44s ours %9.1f ms   anchor did not run\n", what, ours);
    return;
  }
  std::printf("  %-44s ours %9.1f ms   anchor %9.1f ms   ratio %.2f\n", what, ours, theirs.ms, theirs.ms / ours);
}

void suite(const char* label, const Picture& pic, const fs::path& dir) {
  std::printf("\n== %s %ux%u\n", label, pic.w, pic.h);
  fs::create_directories(dir);
  const std::vector<Timed> t = write_all(pic, dir, false, 3);
  std::printf("-- against the anchors (anchors are whole programs reading a file)\n");
  size_t ours_png = 0;
  const double png_ms = find_ms(t, "out.png", &ours_png);
  Bytes ref;
  double ref_ms = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    ref = libpng_defaults(pic);
    ref_ms = std::min(ref_ms, ms_since(t0));
  }
  std::printf("  %-44s ours %9.1f ms   libpng %9.1f ms   ratio %.2f   size ours %zu libpng %zu\n",
              "PNG vs libpng defaults (in process)", png_ms, ref_ms, ref_ms / png_ms, ours_png, ref.size());
  // cjpeg reads the flattened picture as PPM, the same pixels our JPEG encodes.
  const tb::codec::RgbPicture flat = tb::codec::flatten_on_background(pic, {});
  std::string ppm = "P6\n" + std::to_string(pic.w) + " " + std::to_string(pic.h) + "\n255\n";
  Bytes ppm_bytes(ppm.begin(), ppm.end());
  ppm_bytes.insert(ppm_bytes.end(), flat.bytes.begin(), flat.bytes.end());
  write(dir / "flat.ppm", ppm_bytes);
  anchor_line("JPEG q90 vs cjpeg -quality 90 -sample 1x1", find_ms(t, "out.jpg"),
              spawn({"cjpeg", "-quality", "90", "-sample", "1x1", "-outfile", (dir / "anchor.jpg").string(),
                     (dir / "flat.ppm").string()}));
  anchor_line(
      "WebP vs cwebp -lossless", find_ms(t, "out.webp"),
      spawn({"cwebp", "-quiet", "-lossless", (dir / "out.png").string(), "-o", (dir / "anchor.webp").string()}));
  anchor_line("GIF vs convert -colors 256", find_ms(t, "out.gif"),
              spawn({"/usr/bin/convert", (dir / "out.png").string(), "-colors", "256", (dir / "anchor.gif").string()}));
}

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// Pictures are made inside the child processes, so each child's peak memory is its own work.
void pdf_suite(const char* label, uint32_t w, uint32_t h, const std::string& page, bool lossless, const fs::path& dir) {
  std::printf("\n== PDF %s %ux%u (%s, %s)\n", label, w, h, page.c_str(), lossless ? "lossless" : "JPEG q90");
  fs::create_directories(dir);
  // The input of the programs: an RGB PNG (img2pdf refuses alpha) at libpng's defaults.
  in_child([&] {
    const Picture pic = screenshot(w, h);
    const tb::codec::RgbPicture flat = tb::codec::flatten_on_background(pic, {});
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&img, (dir / "in.png").c_str(), 0, flat.bytes.data(), 0, nullptr) ? 0.0 : -1.0;
  });
  const double picture_mib = double(w) * h * 4 / 1048576.0, strip_mib = double(w) * 1045 * 3 / 1048576.0;
  tb::exporting::ExportOpts o;
  o.format = "pdf";
  o.pdfPage = page;
  o.pdfLossless = lossless;
  // A fresh process of this program, so that its peak memory is its own work alone; it
  // prints the time of encode_pdf, which is what is compared (the picture is made first).
  Run ours;
  double ours_ms = -1;
  for (int i = 0; i < 2; ++i) {
    const fs::path ms_file = dir / "ours.ms";
    const Run r = spawn_once({self_path(), "--pdf-run", std::to_string(w), std::to_string(h), page,
                              lossless ? "1" : "0", (dir / "ours.pdf").string(), ms_file.string()});
    double ms = -1;
    if (FILE* f = std::fopen(ms_file.c_str(), "r")) {
      if (std::fscanf(f, "%lf", &ms) != 1) ms = -1;
      std::fclose(f);
    }
    if (r.ok && ms >= 0 && (ours_ms < 0 || ms < ours_ms)) ours = r, ours_ms = ms;
  }
  ours.ms = ours_ms;
  std::printf(
      "  ours (encode_pdf)      %9.1f ms  peak %8.0f MiB  (picture %.0f MiB, A4 strip %.0f MiB, document %.0f MiB)\n",
      ours.ms, ours.peak_kib / 1024.0, picture_mib, strip_mib,
      double(fs::exists(dir / "ours.pdf") ? fs::file_size(dir / "ours.pdf") : 0) / 1048576.0);
  std::vector<std::string> i2p = {"img2pdf", (dir / "in.png").string(), "-o", (dir / "img2pdf.pdf").string()};
  if (page == "a4") i2p.insert(i2p.begin() + 1, {"--pagesize", "A4"});
  const Run a = spawn(i2p);
  std::printf("  img2pdf                %9.1f ms  peak %8.0f MiB  %s\n", a.ms, a.peak_kib / 1024.0,
              a.ok ? "" : "(failed)");
  const Run m = spawn_once({"/usr/bin/convert", (dir / "in.png").string(), "-compress", lossless ? "zip" : "jpeg",
                            "-quality", "90", (dir / "magick.pdf").string()});
  if (m.ok)
    std::printf("  ImageMagick convert    %9.1f ms  peak %8.0f MiB\n", m.ms, m.peak_kib / 1024.0);
  else
    std::printf(
        "  ImageMagick convert    refused (Debian's policy forbids writing PDF and pictures over 16K pixels)\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 6 && std::strcmp(argv[1], "--make") == 0) {
    const uint32_t w = uint32_t(std::stoul(argv[3])), h = uint32_t(std::stoul(argv[4]));
    const Picture p = std::strcmp(argv[2], "photo") == 0 ? photo(w, h) : screenshot(w, h);
    tb::codec::BytesResult png = tb::codec::encode_png(p);
    return png.ok() && write(argv[5], png.bytes) ? 0 : 1;
  }
  if (argc == 8 && std::strcmp(argv[1], "--pdf-run") == 0) {
    const Picture pic = screenshot(uint32_t(std::stoul(argv[2])), uint32_t(std::stoul(argv[3])));
    tb::exporting::ExportOpts o;
    o.format = "pdf";
    o.pdfPage = argv[4];
    o.pdfLossless = std::strcmp(argv[5], "1") == 0;
    const auto t0 = Clock::now();
    tb::codec::BytesResult doc = tb::exporting::encode_pdf(pic, o);
    const double ms = ms_since(t0);
    if (!doc.ok() || !write(argv[6], doc.bytes)) return 1;
    FILE* f = std::fopen(argv[7], "w");
    if (!f) return 1;
    std::fprintf(f, "%.3f\n", ms);
    std::fclose(f);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--anchors") == 0) {
    tb::codec::PictureResult pic = tb::codec::load_picture_file(argv[2]);
    if (!pic.ok()) {
      std::fprintf(stderr, "%s\n", pic.error.c_str());
      return 1;
    }
    const fs::path dir = fs::temp_directory_path() / ("tb-export-bench-" + std::to_string(getpid()));
    suite(argv[2], pic.picture, dir);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
  }
  if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "--lossless-pdf") == 0)) &&
      std::strncmp(argv[1], "--", 2) != 0) {
    tb::codec::PictureResult pic = tb::codec::load_picture_file(argv[1]);
    if (!pic.ok()) {
      std::fprintf(stderr, "%s\n", pic.error.c_str());
      return 1;
    }
    fs::create_directories(argv[2]);
    write_all(pic.picture, argv[2], argc == 4);
    return 0;
  }
  const fs::path dir = fs::temp_directory_path() / ("tb-export-bench-" + std::to_string(getpid()));
  tb::codec::PictureResult real = tb::codec::load_picture_file(TB_BENCH_SCREENSHOT);
  if (real.ok()) suite("screenshot (the home view)", real.picture, dir / "shot");
  suite("synthetic screenshot", screenshot(1920, 1080), dir / "synthetic");
  suite("photo", photo(4000, 3000), dir / "photo");
  pdf_suite("screenshot-like", 1920, 60000, "a4", false, dir / "pdf-a4");
  pdf_suite("tall", 1000, 70000, "fit", true, dir / "pdf-fit");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
