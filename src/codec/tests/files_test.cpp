/*
 * Saves and loads pictures through real files and checks both the returned texts, where an empty
 * one means success, and what is left on disk. Each test works in a folder of its own, which the
 * fixture creates and removes. Besides round trips, the tests pin down how a save goes through a
 * temporary file and a rename: no leftovers, no harm to files with similar names, permissions
 * kept. Many expected texts contain the path and the Linux error number, so they must change
 * together with the code that builds them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "codec/codec.h"
#include "codec/files.h"
#include "codec/tests/test_util.h"

namespace tb::codec {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder and removes it afterwards, also when an assertion failed. path()
// just joins names and creates nothing, so tests can use it for files that must not exist.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs out of each other's folder.
    dir_ = fs::temp_directory_path() / ("tb-codec-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that crashed may have left a folder behind under the same process id.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(Files, SaveAndLoadEveryExtension) {
  const Picture p = test::pattern(19, 7);
  Picture opaque = p;
  for (size_t i = 3; i < opaque.bytes.size(); i += 4) opaque.bytes[i] = 255;
  struct Case {
    const char* name;
    const Picture* pic;
    int tolerance;
  };
  // JPEG and BMP are compared with the opaque copy. The other names must bring back p as it is,
  // including .ppm and .pnm, and a.PNG shows that the case of the extension does not matter.
  const Case cases[] = {{"a.png", &p, 0},      {"a.PNG", &p, 0}, {"a.jpg", &opaque, 24}, {"a.jpeg", &opaque, 24},
                        {"a.bmp", &opaque, 0}, {"a.tif", &p, 0}, {"a.tiff", &p, 0},      {"a.webp", &p, 0},
                        {"a.ico", &p, 0},      {"a.tga", &p, 0}, {"a.ppm", &p, 0},       {"a.pnm", &p, 0},
                        {"a.qoi", &p, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(save_picture(path(c.name), *c.pic), "");
    EXPECT_FALSE(fs::exists(path(std::string(c.name) + ".tmp")));
    PictureResult r = load_picture_file(path(c.name));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_LE(test::max_diff(r.picture, *c.pic), c.tolerance);
  }
  // GIF keeps alpha only as on/off.
  ASSERT_EQ(save_picture(path("a.gif"), opaque), "");
  // 19 * 7 = 133 pixels cannot have more than 256 colours, so the GIF palette holds them all and
  // no difference is allowed.
  EXPECT_EQ(test::max_diff(load_picture_file(path("a.gif")).picture, opaque), 0);
}

TEST_F(Files, SaveFailuresNameThePathAndLeaveNothing) {
  const Picture p = test::pattern(3, 3);
  EXPECT_EQ(save_picture(path("a.xyz"), p),
            "could not save " + path("a.xyz") + ": no picture format is known for the extension \".xyz\"");
  EXPECT_NE(save_picture(path("noext"), p).find("no extension"), std::string::npos);
  // The dot belongs to the folder, so it must not count as an extension. That folder does not
  // exist either, which shows that the extension is checked first.
  EXPECT_NE(save_picture(path("dir.png/noext"), p).find("no extension"), std::string::npos);
  const std::string missing = path("nowhere/a.png");
  // A missing parent folder is reported, not created.
  EXPECT_EQ(save_picture(missing, p), "could not save " + missing + ": No such file or directory (os error 2)");
  EXPECT_NE(save_picture(path("big.ico"), Picture::white(300, 2)).find("ICO"), std::string::npos);
  // A folder in the way: the rename fails and the temporary file is removed.
  fs::create_directories(path("taken.png"));
  EXPECT_NE(save_picture(path("taken.png"), p), "");
  EXPECT_FALSE(fs::exists(path("taken.png.tmp")));
  EXPECT_FALSE(fs::exists(path("a.xyz")));
}

TEST_F(Files, SaveReplacesAnExistingFile) {
  ASSERT_EQ(save_picture(path("a.png"), test::pattern(4, 4)), "");
  // The second picture has other sides, so the loaded size tells which of the two saves is on
  // disk.
  ASSERT_EQ(save_picture(path("a.png"), test::pattern(2, 9)), "");
  PictureResult r = load_picture_file(path("a.png"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.picture.w, 2u);
  EXPECT_EQ(r.picture.h, 9u);
}

TEST_F(Files, LoadReadsByContentAndNamesTheFailure) {
  fs::copy_file(test::fixture_dir() + "fixtures/png_rgba.png", path("really-png.jpg"));
  PictureResult r = load_picture_file(path("really-png.jpg"));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(test::max_diff(r.picture, test::expected_for("png_rgba.png")), 0);

  EXPECT_EQ(load_picture_file(path("missing.png")).error,
            "could not open " + path("missing.png") + ": No such file or directory (os error 2)");
  EXPECT_EQ(load_picture_file(dir_.string()).error,
            "could not open " + dir_.string() + ": Is a directory (os error 21)");
  std::ofstream(path("empty.png")).close();
  // An empty file opens without trouble, so the text comes from the decoder and carries its prefix
  // instead of "could not open".
  EXPECT_EQ(load_picture_file(path("empty.png")).error,
            "could not read the picture: The image format could not be determined");

  // TGA has no signature: read only when the name says so.
  fs::copy_file(test::fixture_dir() + "fixtures/tga_rle.tga", path("t.tga"));
  fs::copy_file(test::fixture_dir() + "fixtures/tga_rle.tga", path("t.bin"));
  r = load_picture_file(path("t.tga"));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(test::max_diff(r.picture, test::expected_for("tga_rle.tga")), 0);
  EXPECT_FALSE(load_picture_file(path("t.bin")).ok());
}

TEST_F(Files, ReadRefusesWhatIsNotARegularFile) {
  // /dev/zero would grow without end and a FIFO without a writer would block for ever.
  const std::string fifo = path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& p : {std::string("/dev/zero"), fifo}) {
    SCOPED_TRACE(p);
    Bytes bytes;
    // read_file gives the bare reason; load_picture_file puts the action and the path in front of
    // it.
    EXPECT_EQ(read_file(p, &bytes), "not a regular file");
    EXPECT_EQ(load_picture_file(p).error, "could not open " + p + ": not a regular file");
  }
}

// Both saves find the obvious temporary name, target plus ".tmp", already taken: once by a link to
// another file, once by a user's own file. Opening that name for writing would overwrite
// "precious" through the link or destroy "also mine".
TEST_F(Files, SaveNeverFollowsOrReplacesAFileNamedLikeTheTemporary) {
  const Picture p = test::pattern(5, 4);
  const std::string victim = path("victim"), user = path("mine.png.tmp");
  { std::ofstream(victim) << "precious"; }
  { std::ofstream(user) << "also mine"; }
  fs::create_symlink(victim, path("out.png.tmp"));
  ASSERT_EQ(save_picture(path("out.png"), p), "");
  ASSERT_EQ(save_picture(path("mine.png"), p), "");
  auto text = [](const std::string& f) {
    std::ifstream in(f);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(text(victim), "precious");
  EXPECT_EQ(text(user), "also mine");
  // The link itself must survive too, neither deleted nor renamed onto the target.
  EXPECT_TRUE(fs::is_symlink(path("out.png.tmp")));
  EXPECT_EQ(load_picture_file(path("out.png")).picture.bytes, p.bytes);
}

TEST_F(Files, SaveKeepsTheTargetsPermissionsAndLeavesNoTemporaryAfterAFailure) {
  const Picture p = test::pattern(5, 4);
  const std::string out = path("private.png");
  { std::ofstream(out) << "old"; }
  // The target is readable and writable by its owner alone. A rename puts a new file in its place,
  // so the save has to carry these bits over or the picture could become readable by others.
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(save_picture(out, p), "");
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A folder in the target's place makes the final rename fail.
  fs::create_directory(path("taken.png"));
  EXPECT_NE(save_picture(path("taken.png"), p), "");
  // Temporaries are recognised by a name that starts with ".tb-" and ends in ".tmp"; none may
  // remain from the successful save or the failed one.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().extension() == ".tmp" && e.path().filename().string().rfind(".tb-", 0) == 0, false) << e.path();
}

TEST_F(Files, SaveWorksForANameAtTheFileSystemsLengthLimit) {
  const std::string name = std::string(251, 'n') + ".png";  // 255 bytes, no room for a suffix
  // The temporary's name must therefore not be built by lengthening the target's name, or creating
  // it would fail here.
  ASSERT_EQ(save_picture(path(name), test::pattern(3, 3)), "");
  EXPECT_TRUE(load_picture_file(path(name)).ok());
}

// check_save_path needs no picture, so a caller can learn of a bad name or folder before spending
// time on encoding. Its texts must stay equal to those of save_picture.
TEST_F(Files, CheckSavePathGivesSavesTextsBeforeAnythingIsEncoded) {
  struct Case {
    std::string path, want;
  };
  const Case cases[] = {
      {path("a.png"), ""},
      {path("a.JPG"), ""},
      {path("a"), "could not save " + path("a") + ": the file name has no extension to choose a picture format"},
      {path("a.xyz"), "could not save " + path("a.xyz") + ": no picture format is known for the extension \".xyz\""},
      {path("none/a.png"), "could not save " + path("none/a.png") + ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(check_save_path(c.path), c.want);
  { std::ofstream(path("file")) << "x"; }
  // Here the parent exists but is a regular file, which gives error 20 and not the 2 of a missing
  // folder.
  EXPECT_EQ(check_save_path(path("file/a.png")),
            "could not save " + path("file/a.png") + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace tb::codec
