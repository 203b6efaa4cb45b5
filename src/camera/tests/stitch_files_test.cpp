// stitch_files through the real command: progress, the size stop, what it removes.
#include <gtest/gtest.h>

#include "camera/service.h"
#include "runtime/codec_bridge.h"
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
  Reply stitch(const std::vector<std::string>& paths, const std::string& mode) {
    std::string args = "{\"paths\":[";
    for (size_t i = 0; i < paths.size(); ++i) args += (i ? ",\"" : "\"") + paths[i] + "\"";
    return call("stitch_files", args + "],\"mode\":\"" + mode + "\"}");
  }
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
std::string view(uint32_t y) { return encode_png(stitch2d::testing::view_of(page(), 0, y, 600, 500)); }

}  // namespace

TEST_F(StitchFilesTest, ProgressBeforeEachPathAndOnlyOwnTemporaryFilesRemoved) {
  const std::string outside = put(tmp.path / "user" / "b.png", view(300));
  const std::vector<std::string> paths = {put(temp() / "a.png", view(0)), outside, (temp() / "missing.png").string(),
                                          put(temp() / "c.png", "junk")};
  const Reply r = stitch(paths, "photos");
  ASSERT_TRUE(r.ok()) << r.text;
  EXPECT_EQ(r.text.rfind(R"({"id":1,"w":600,"h":800,"source":"photos")", 0), 0u) << r.text;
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
  EXPECT_FALSE(fs::exists(junk));
}

TEST_F(StitchFilesTest, SourceByModeAndOnePictureAlone) {
  const char* modes[] = {"scroll", "Scroll", "photos", "camera", ""};
  for (const char* m : modes) {
    SCOPED_TRACE(m);
    const Reply r = stitch({put(temp() / "one.png", view(100))}, m);
    ASSERT_TRUE(r.ok()) << r.text;
    const std::string want =
        std::string("\"w\":600,\"h\":500,\"source\":\"") + (std::string(m) == "scroll" ? "scroll" : "photos") + "\"";
    EXPECT_NE(r.text.find(want), std::string::npos) << r.text;
  }
}

TEST_F(StitchFilesTest, StopsPastTheLongerSideLimit) {
  const Picture tall = stitch2d::testing::make_page({200, 40000, 13, 2});
  std::vector<std::string> paths;
  for (uint32_t y = 0; y + 3000 <= 37000; y += 1500)
    paths.push_back(put(temp() / ("p" + std::to_string(y) + ".png"),
                        encode_png(stitch2d::testing::view_of(tall, 0, y, 200, 3000))));
  const Reply r = stitch(paths, "photos");
  ASSERT_TRUE(r.ok()) << r.text;
  // The picture that passed 29,999 rows stays; the later ones are neither announced nor read.
  EXPECT_NE(r.text.find("\"h\":30000"), std::string::npos) << r.text;
  EXPECT_EQ(progress().size(), 19u);
  EXPECT_EQ(progress().back(), R"({"done":18,"total":23})");
  for (const std::string& p : paths) EXPECT_FALSE(fs::exists(p)) << p;
}
