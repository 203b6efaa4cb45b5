// Runs the built program's --register mode on PNG files cut from one generated page
// and checks its line against the engine called in process on the same pictures.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "stitch2d/register.h"
#include "synthetic_page.h"

namespace fs = std::filesystem;
using stitch2d::Match;
using stitch2d::Opts;
using stitch2d::Picture;
using stitch2d::testing::make_page;
using stitch2d::testing::view_of;
using stitch2d::testing::ViewSpec;

namespace {

struct Outcome {  // of one run of the program
  // Stays -1 unless the shell that ran the program exited normally, so a failed launch can't pass
  // for status 0.
  int status = -1;
  std::string out, err;
};

class RegisterMode : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("tb_register_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const char* exe = std::getenv("TB_EXE");
    // A fatal failure here skips the test body, so exe_ is never built from a null pointer;
    // TearDown still removes the directory.
    ASSERT_NE(exe, nullptr) << "TB_EXE names the program under test";
    exe_ = exe;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string save(const std::string& name, const Picture& p) {
    // Fields left at zero are what libpng expects from a fresh image. The two zeros in the write
    // call mean no conversion to 8 bits and rows packed without gaps, so p.bytes must hold w * h *
    // 4 bytes.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = p.w;
    img.height = p.h;
    img.format = PNG_FORMAT_RGBA;
    const std::string path = (dir_ / name).string();
    EXPECT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, p.bytes.data(), 0, nullptr)) << img.message;
    return path;
  }

  // Each call overwrites out.txt and err.txt; the texts are read into the Outcome before
  // returning, so earlier results stay valid.
  Outcome run_mode(const std::string& a, const std::string& b, bool debug = false) {
    const std::string out = (dir_ / "out.txt").string(), err = (dir_ / "err.txt").string();
    // The variable is set for this one command or removed, so the tester's own environment can't
    // change the result. The program comes last, which makes its status the shell's.
    const std::string cmd = std::string(debug ? "ZEPHRAN_DEBUG= " : "unset ZEPHRAN_DEBUG; ") + "'" + exe_ +
                            "' --register '" + a + "' '" + b + "' >'" + out + "' 2>'" + err + "'";
    Outcome r;
    const int st = std::system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  // A file that can't be opened gives an empty string.
  static std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  // Only the match itself is printed, so the second part of the engine's result is dropped; no
  // result becomes the "None" line.
  static std::string expected_line(const Picture& a, const Picture& b) {
    const auto r = stitch2d::register_frames(stitch2d::prepare(a), stitch2d::prepare(b), stitch2d::kDirAny,
                                             Opts{255.0f, 0.08f, false});
    return stitch2d::to_string(r ? std::optional<Match>(r->first) : std::nullopt) + "\n";
  }

  fs::path dir_;
  std::string exe_;
};

// Built on first use and then shared, so every view in these tests comes from the same pixels.
const Picture& page() {
  static const Picture p = make_page({1500, 3000, 51, 2});
  return p;
}

const ViewSpec kScreen{56, 32, 14, 0, 0};

}  // namespace

TEST_F(RegisterMode, FindsExactShifts) {
  struct Case {
    const char* name;
    uint32_t x0, y0, x1, y1;
  };
  const Case cases[] = {
      {"vertical", 100, 300, 100, 640},
      {"horizontal", 100, 300, 420, 300},
      {"diagonal", 300, 900, 180, 1130},
  };
  for (const Case& c : cases) {
    const Picture a = view_of(page(), c.x0, c.y0, 900, 700, kScreen);
    const Picture b = view_of(page(), c.x1, c.y1, 900, 700, kScreen);
    const Outcome r = run_mode(save("a.png", a), save("b.png", b));
    EXPECT_EQ(r.status, 0) << c.name;
    // The shift is second corner minus first, cast to int because unsigned subtraction would wrap:
    // diagonal gives 180 - 300 = -120 and 1130 - 900 = 230. This checks the true shift, the full
    // line below only agreement with the engine.
    const std::string want_prefix = "Some(Match { dx: " + std::to_string(int(c.x1) - int(c.x0)) +
                                    ", dy: " + std::to_string(int(c.y1) - int(c.y0)) + ", err: ";
    EXPECT_EQ(r.out.rfind(want_prefix, 0), 0u) << c.name << ": " << r.out;
    EXPECT_EQ(r.out, expected_line(a, b)) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

TEST_F(RegisterMode, IdenticalDifferentSizesAndUnrelated) {
  const Picture a = view_of(page(), 0, 0, 640, 480, kScreen);
  Outcome r = run_mode(save("a.png", a), save("same.png", a));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Some(Match { dx: 0, dy: 0, err: 0.0 })\n");

  // One row fewer is enough for "None", which still counts as a successful run with status 0.
  r = run_mode(save("a.png", a), save("small.png", view_of(page(), 0, 0, 640, 479, kScreen)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "None\n");

  const Picture other = make_page({640, 480, 999, 0});
  r = run_mode(save("a.png", a), save("other.png", other));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected_line(a, other));
}

TEST_F(RegisterMode, DebugLinesGoToStandardError) {
  const Picture a = view_of(page(), 0, 100, 640, 480, kScreen), b = view_of(page(), 0, 350, 640, 480, kScreen);
  const Outcome r = run_mode(save("a.png", a), save("b.png", b), true);
  EXPECT_EQ(r.status, 0);
  // Debugging must leave the result line unchanged.
  EXPECT_EQ(r.out, expected_line(a, b));
  EXPECT_EQ(r.err.rfind("\tinterior Iv { x0: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\r  cand small ("), std::string::npos);
}

TEST_F(RegisterMode, UnreadablePictureEndsWithStatus101) {
  const std::string good = save("a.png", view_of(page(), 0, 0, 64, 64));
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // program opens it.
  std::ofstream(dir_ / "junk.png") << "not a picture";
  for (const auto& [a, b] :
       {std::pair{(dir_ / "missing.png").string(), good}, std::pair{good, (dir_ / "junk.png").string()}}) {
    const Outcome r = run_mode(a, b);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("open: ", 0), 0u) << r.err;
  }
}
