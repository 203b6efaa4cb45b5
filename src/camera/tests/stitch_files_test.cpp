// stitch_files through the real command: progress, the size stop, what it removes.
#include <gtest/gtest.h>

#include "camera/service.h"
#include "runtime/codec_bridge.h"
#include "json/json.h"
#include "fakes.h"
#include "synthetic_page.h"

using namespace tb;
using namespace tb::ipc;
using namespace tb::ipc::testing;
using namespace tb::commands::testing;
using namespace tb::runtime;
using stitch2d::Picture;
namespace fs = std::filesystem;

namespace {

// Drives stitch_files by its JSON text and takes the reply apart, so the tests see the same
// strings a caller of the command would.
struct StitchFilesTest : DispatcherTest {
  camera::Service service;
  void SetUp() override {
    DispatcherTest::SetUp();
    services.camera = &service;
  }
  fs::path temp() { return tmp.path / "temp"; }
  std::string put(const fs::path& p, const std::string& bytes) {
    write_file(p, bytes);
    return p.string();
  }
  // The paths go into the JSON unescaped, so they must hold no quote or backslash. An empty list
  // gives "paths":[].
  Reply stitch(const std::vector<std::string>& paths, const std::string& mode) {
    std::string args = "{\"paths\":[";
    for (size_t i = 0; i < paths.size(); ++i) args += (i ? ",\"" : "\"") + paths[i] + "\"";
    return call("stitch_files", args + "],\"mode\":\"" + mode + "\"}");
  }
  struct Answer {
    uint32_t id = 0, w = 0, h = 0;
    std::vector<std::string> left_out;
    std::string note;
  };
  // Call this only after checking r.ok(): id, w and h are dereferenced without a test. The keys
  // leftOut and note may be absent, which leaves their fields empty.
  Answer answer(const Reply& r) {
    Answer a;
    const json::Value v = json::parse(r.text).value();
    a.id = uint32_t(v.find("id")->as_uint());
    a.w = uint32_t(v.find("w")->as_uint());
    a.h = uint32_t(v.find("h")->as_uint());
    if (const json::Value* l = v.find("leftOut"))
      for (const json::Value& p : l->items()) a.left_out.push_back(p.as_string());
    if (const json::Value* n = v.find("note")) a.note = n->as_string();
    return a;
  }
  // Payloads in the order they were emitted. Events pile up over the fixture's life, so a test
  // that counts them per run has to clear shell.events first.
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (const FakeShell::Event& e : shell.events)
      if (e.name == "stitch-progress") out.push_back(e.payload);
    return out;
  }
};

const Picture& page() {
  static const Picture p = stitch2d::testing::make_page({700, 2000, 5, 2});
  return p;
}
// A window of 600 x 500 starting at row y of the shared page. Two views overlap when their rows
// differ by less than 500: view(0) and view(300) share 200 rows and join to a height of 800.
std::string view(uint32_t y) { return encode_png(stitch2d::testing::view_of(page(), 0, y, 600, 500)); }

}  // namespace

TEST_F(StitchFilesTest, ProgressBeforeEachPathAndOnlyOwnTemporaryFilesRemoved) {
  const std::string outside = put(tmp.path / "user" / "b.png", view(300));
  const std::vector<std::string> paths = {put(temp() / "a.png", view(0)), outside, (temp() / "missing.png").string(),
                                          put(temp() / "c.png", "junk")};
  const Reply r = stitch(paths, "photos");
  ASSERT_TRUE(r.ok()) << r.text;
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the reply open.
  EXPECT_EQ(r.text.rfind(R"({"id":1,"w":600,"h":800,"source":"photos")", 0), 0u) << r.text;
  // The missing file and the junk one are announced too. The count is of paths already dealt with,
  // so the last event says 3, not 4.
  EXPECT_EQ(progress(), (std::vector<std::string>{R"({"done":0,"total":4})", R"({"done":1,"total":4})",
                                                  R"({"done":2,"total":4})", R"({"done":3,"total":4})"}));
  EXPECT_FALSE(fs::exists(paths[0]));
  EXPECT_TRUE(fs::exists(outside)) << "a file outside the program's temporary folder is the user's";
  EXPECT_FALSE(fs::exists(paths[3]));
}

TEST_F(StitchFilesTest, NothingReadable) {
  EXPECT_EQ(stitch({}, "photos"), err("none of the pictures could be read"));
  EXPECT_TRUE(progress().empty());
  const std::string junk = put(temp() / "x.png", "junk");
  EXPECT_EQ(stitch({junk}, "scroll"), err("none of the pictures could be read"));
  // The temporary file goes even though the whole command failed.
  EXPECT_FALSE(fs::exists(junk));
}

TEST_F(StitchFilesTest, SourceByModeAndOnePictureAlone) {
  // The mode is matched exactly: "Scroll" with a capital, an unknown word and an empty string are
  // all reported as photos.
  const char* modes[] = {"scroll", "Scroll", "photos", "camera", ""};
  for (const char* m : modes) {
    SCOPED_TRACE(m);
    // Written anew for each mode, because the command removes its temporary inputs.
    const Reply r = stitch({put(temp() / "one.png", view(100))}, m);
    ASSERT_TRUE(r.ok()) << r.text;
    const std::string want =
        std::string("\"w\":600,\"h\":500,\"source\":\"") + (std::string(m) == "scroll" ? "scroll" : "photos") + "\"";
    EXPECT_NE(r.text.find(want), std::string::npos) << r.text;
  }
}

TEST_F(StitchFilesTest, StopsAtTheLongerSideLimit) {
  const Picture tall = stitch2d::testing::make_page({200, 40000, 13, 2});
  std::vector<std::string> paths;
  // The starts run from 0 to 33000 in steps of 1500, which makes 23 paths; each picture shares
  // half of its 3000 rows with the next.
  for (uint32_t y = 0; y + 3000 <= 37000; y += 1500)
    paths.push_back((temp() / ("p" + std::to_string(y) + ".png")).string());
  for (const char* mode : {"photos", "scroll"}) {
    SCOPED_TRACE(mode);
    // The run for the previous mode deleted these files, so they are written again under the same
    // names.
    for (uint32_t i = 0; i < paths.size(); ++i)
      write_file(paths[i], encode_png(stitch2d::testing::view_of(tall, 0, i * 1500, 200, 3000)));
    shell.events.clear();
    const Reply r = stitch(paths, mode);
    ASSERT_TRUE(r.ok()) << r.text;
    // The picture that would pass 29,999 rows is withdrawn; the later ones are neither announced
    // nor read (but for the one the scroll mode holds back), and all of them are named.
    EXPECT_EQ(answer(r).h, 28500u) << r.text;
    // Eighteen pictures reach 3000 + 17 * 1500 = 28500 rows; the nineteenth, p27000.png, would
    // make 30000. It was read before it was withdrawn, hence 19 events, and 20 with the one held
    // back in scroll mode.
    const size_t read = std::string(mode) == "scroll" ? 20 : 19;
    EXPECT_EQ(progress().size(), read);
    EXPECT_EQ(progress().back(), "{\"done\":" + std::to_string(read - 1) + ",\"total\":23}");
    EXPECT_EQ(answer(r).left_out, std::vector<std::string>(paths.begin() + 18, paths.end()));
    EXPECT_EQ(answer(r).note,
              "Stopped at the size limit (29,999 pixels on the longer side): p27000.png and the 4 after it were "
              "not joined.");
    // Files that were never read are removed as well.
    for (const std::string& p : paths) EXPECT_FALSE(fs::exists(p)) << p;
  }
}

TEST_F(StitchFilesTest, CropsOfEveryOtherWidthJoinIntoTheDocument) {
  // Nine overlapping crops of one long document, every other one 10 columns narrower.
  const Picture doc = stitch2d::testing::make_page({640, 2200, 17, 0});
  for (const char* mode : {"scroll", "photos"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < 9; ++i) {
      // The last crop ends at 8 * 215 + 480 = 2200, the document's last row. The full-width crops
      // start 430 rows apart and so overlap by 50, which means they alone cover the 5 columns that
      // the narrower crops lack on either side.
      const Picture crop = i % 2 ? doc.crop(5, i * 215, 630, 480) : doc.crop(0, i * 215, 640, 480);
      paths.push_back(put(temp() / ("crop" + std::to_string(i) + ".png"), encode_png(crop)));
    }
    const Reply r = stitch(paths, mode);
    ASSERT_TRUE(r.ok()) << r.text;
    EXPECT_EQ(r.text.find("leftOut"), std::string::npos) << r.text;
    const Answer a = answer(r);
    ASSERT_EQ(a.w, 640u);
    ASSERT_EQ(a.h, 2200u);
    // The id in the reply is the key of the joined picture in state.results, so the comparison is
    // with the stored pixels.
    const stitch2d::PictureRef pic = state.results.with([&](state::ResultMap& m) { return m.at(a.id); });
    EXPECT_TRUE(stitch2d::testing::same_pixels(*pic, doc));
  }
}

TEST_F(StitchFilesTest, PicturesThatFindNoPlaceAreNamed) {
  const Picture other = stitch2d::testing::make_page({600, 500, 99, 0});
  for (const char* mode : {"scroll", "photos"}) {
    SCOPED_TRACE(mode);
    // The unrelated picture stands between two that overlap: c.png must still be joined to a.png
    // across it, giving 800 rows.
    const std::vector<std::string> paths = {put(temp() / "a.png", view(0)), put(temp() / "b.png", encode_png(other)),
                                            put(temp() / "c.png", view(300)), put(temp() / "d.png", "junk")};
    const Reply r = stitch(paths, mode);
    ASSERT_TRUE(r.ok()) << r.text;
    const Answer a = answer(r);
    EXPECT_EQ(a.h, 800u) << r.text;
    EXPECT_EQ(a.left_out, (std::vector<std::string>{paths[1], paths[3]}));
    // The note groups the pictures by reason and gives bare file names, while leftOut holds full
    // paths in the order they were passed.
    EXPECT_EQ(a.note, "Left out, no overlap found: b.png. Left out, not a picture that could be read: d.png.");
  }
}
