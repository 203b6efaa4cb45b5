/*
 * Drives picture saving from request to file. The ExportTest cases send a picture and its JSON
 * through the export_image command, as a raw body with an x-zephran header or as base64 in a JSON
 * body, and compare the reply (the quoted path written, or an error text) with what lies in a
 * temporary folder. The ExportPicture cases call export_picture and read_save_req directly. A save
 * to a dialog path depends on shell.save_choices, which must hold that path beforehand and loses
 * it once it is used.
 */
#include "export/export_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "codec/codec.h"
#include "commands/tests/fakes.h"

namespace tb::exporting {
namespace {

namespace fs = std::filesystem;
using commands::testing::err;
using commands::testing::ok;
using ipc::Header;
using ipc::Reply;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Escapes as the JSON writer does, which serves both sides: paths and stems placed in a request,
// and the reply expected back, since a saved path is answered as a JSON string.
std::string quoted(const std::string& s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

// Percent-encodes every byte but letters, digits and - _ . ! ~ * ' ( ), as the page does.
std::string encode_header(const std::string& s) {
  std::string out;
  // The unsigned type matters twice: isalnum may not be given a negative value, and %02X of a
  // negative char would print more than two digits and be cut off in buf. The byte 0xC3 comes out
  // as %C3.
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(char(c)) != std::string_view::npos) {
      out += char(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each round packs up to three bytes into 24 bits and reads them as four 6-bit indexes, with =
  // for those no input byte reaches: "abc" is 0x616263, so 24, 22, 9, 35 and YWJj, while "a" alone
  // gives YQ==.
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    if (i + 2 < in.size()) v |= uint8_t(in[i + 2]);
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? k[v & 63] : '=';
  }
  return out;
}

struct ExportTest : commands::testing::DispatcherTest {
  Service service;
  std::string png = commands::testing::png_of(4, 3);
  fs::path out;

  void SetUp() override {
    DispatcherTest::SetUp();
    services.exporter = &service;
    out = tmp.path / "out";
    fs::create_directories(out);
  }
  // An empty body stands for the 4 x 3 PNG; a test that needs a missing or unencoded header uses
  // call_bytes itself.
  Reply save(const std::string& meta_json, const std::string& body = "") {
    return call_bytes("export_image", body.empty() ? png : body, {{"x-zephran", encode_header(meta_json)}});
  }
  // extra is pasted in as raw JSON after the folder, so it has to bring its own leading comma.
  std::string folder_req(const std::string& format, const std::string& extra = "") {
    return "{\"folder\":" + quoted(out.string()) + extra + ",\"opts\":{\"format\":\"" + format + "\"}}";
  }
};

TEST_F(ExportTest, ErrorTexts) {
  const std::string good = "{\"folder\":\"/x\",\"opts\":{\"format\":\"png\"}}";
  struct Case {
    std::string body;
    std::vector<Header> headers;
    std::string text;
  };
  // Two cases pin the order of checks: without a file name a good picture gives "no file name",
  // but with a bad picture the picture is reported first. X-Zephran shows that the header name
  // matches in either case. Columns count characters of the decoded JSON: good is 39 long, so the
  // x appended to it is at column 40.
  const std::vector<Case> cases = {
      {png, {}, "missing x-zephran"},
      {png, {{"X-Zephran", "{\"opts\":\xC3\xA9}"}}, "failed to convert header to a str"},
      {png, {{"x-zephran", ""}}, "EOF while parsing a value at line 1 column 0"},
      {png, {{"x-zephran", encode_header("{}")}}, "missing field `opts` at line 1 column 2"},
      {png, {{"x-zephran", encode_header("{\"opts\":{}}")}}, "missing field `format` at line 1 column 10"},
      {png,
       {{"x-zephran", encode_header("{\"opts\":{\"format\":\"png\",\"quality\":300}}")}},
       "invalid value: integer `300`, expected u8 at line 1 column 37"},
      {png,
       {{"x-zephran", encode_header("{\"opts\":{\"format\":\"png\",\"quality\":90.5}}")}},
       "invalid type: floating point `90.5`, expected u8 at line 1 column 38"},
      {png,
       {{"x-zephran", encode_header("{\"opts\":{\"format\":null}}")}},
       "invalid type: null, expected a string at line 1 column 22"},
      {png,
       {{"x-zephran", encode_header("{\"opts\":{\"format\":\"png\",\"background\":[1,2]}}")}},
       "invalid length 2, expected an array of length 3 at line 1 column 42"},
      {png,
       {{"x-zephran", encode_header("{\"opts\":{\"format\":\"png\",\"format\":\"png\"}}")}},
       "duplicate field `format` at line 1 column 32"},
      {png,
       {{"x-zephran", encode_header("[{\"format\":\"png\"}]")}},
       "invalid length 1, expected struct SaveReq with 4 elements at line 1 column 18"},
      {png, {{"x-zephran", encode_header(good + "x")}}, "trailing characters at line 1 column 40"},
      {"not a picture", {{"x-zephran", encode_header(good)}}, "The image format could not be determined"},
      {png, {{"x-zephran", encode_header("{\"opts\":{\"format\":\"png\"}}")}}, "no file name"},
      {"not a picture",
       {{"x-zephran", encode_header("{\"opts\":{\"format\":\"png\"}}")}},
       "The image format could not be determined"},
      {png, {{"x-zephran", encode_header(folder_req("xyz"))}}, "unknown format xyz"},
  };
  for (const Case& c : cases) {
    const Reply r = call_bytes("export_image", c.body, c.headers);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.kind, Reply::Kind::Error) << c.text;
  }
  // A JSON body: "meta" read as it is, so percent-encoding there is a reader fault.
  const std::string b64 = base64(png);
  EXPECT_EQ(call("export_image", "{\"b64\":\"" + b64 + "\",\"meta\":" + quoted(folder_req("png")) + "}"),
            ok(quoted((out / "Tamberlyn capture.png").string())));
  EXPECT_EQ(call("export_image", "{\"b64\":\"" + b64 + "\",\"meta\":\"%7B%7D\"}"),
            err("expected value at line 1 column 1"));
  EXPECT_EQ(call("export_image", "{\"b64\":\"" + b64 + "\"}"), err("missing x-zephran"));
  // Nothing written by the failures, and no folder made for the unknown format.
  EXPECT_FALSE(fs::exists(tmp.path / "Pictures"));
}

TEST_F(ExportTest, ExtensionsAndUniqueNames) {
  EXPECT_EQ(save(folder_req("png")), ok(quoted((out / "Tamberlyn capture.png").string())));
  EXPECT_EQ(save(folder_req("png")), ok(quoted((out / "Tamberlyn capture (2).png").string())));
  EXPECT_EQ(save(folder_req("png")), ok(quoted((out / "Tamberlyn capture (3).png").string())));
  // A gap is filled before the count goes on: with (2) removed the next save takes (2), and the
  // one after it skips (3) and takes (4). unique_path finds the name without claiming it, as the
  // save that follows still gets (2).
  fs::remove(out / "Tamberlyn capture (2).png");
  EXPECT_EQ(unique_path(out, "Tamberlyn capture", "png"), out / "Tamberlyn capture (2).png");
  EXPECT_EQ(save(folder_req("png")), ok(quoted((out / "Tamberlyn capture (2).png").string())));
  EXPECT_EQ(save(folder_req("png")), ok(quoted((out / "Tamberlyn capture (4).png").string())));

  // Lower-case jpeg is shortened to jpg; the other spellings here become the extension as typed.
  // The extensions differ, so the shared stem needs no number.
  EXPECT_EQ(save(folder_req("jpeg", ",\"stem\":\"a\"")), ok(quoted((out / "a.jpg").string())));
  EXPECT_EQ(save(folder_req("JPEG", ",\"stem\":\"a\"")), ok(quoted((out / "a.JPEG").string())));
  EXPECT_EQ(save(folder_req("tif", ",\"stem\":\"a\"")), ok(quoted((out / "a.tif").string())));
  EXPECT_EQ(save(folder_req("PNG", ",\"stem\":\"a\"")), ok(quoted((out / "a.PNG").string())));
  EXPECT_EQ(slurp(out / "a.JPEG").substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_EQ(slurp(out / "a.PNG").substr(1, 3), "PNG");
  // A dangling link occupies its name.
  fs::create_symlink(out / "nowhere", out / "b.png");
  // fs::exists follows links and would call b.png free; the save must see the link itself, take
  // the next number and not create the file the link points to.
  EXPECT_EQ(save(folder_req("png", ",\"stem\":\"b\"")), ok(quoted((out / "b (2).png").string())));
  EXPECT_FALSE(fs::exists(out / "nowhere"));
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(out)) EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos);
}

TEST_F(ExportTest, TheFolderAndNameStayWhereTheUserPointed) {
  // Each of these would lead out of the chosen folder or into another one below it, so the stem is
  // refused as it stands and not trimmed.
  for (const char* stem : {"../x", "/etc/x", "a/b", ".."}) {
    const Reply r = save(folder_req("png", ",\"stem\":" + quoted(stem)));
    EXPECT_EQ(r, err(std::string("the file name must not hold \"/\" or be \"..\": ") + stem)) << stem;
  }
  // Nor a name that would make a hidden file of only the extension (".png", "..png").
  for (const char* stem : {"", "."}) {
    const Reply r = save(folder_req("png", ",\"stem\":" + quoted(stem)));
    EXPECT_EQ(r, err(std::string("the file name must not be empty or \".\": ") + stem)) << stem;
  }
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_EQ(save("{\"folder\":\"\",\"opts\":{\"format\":\"png\"}}"), err("the folder is not an absolute path: "));
  EXPECT_EQ(save("{\"folder\":\"rel/dir\",\"opts\":{\"format\":\"png\"}}"),
            err("the folder is not an absolute path: rel/dir"));
  EXPECT_FALSE(fs::exists("rel"));
  // A path the save dialog did not answer is refused, once answered it is taken once.
  const std::string target = (out / "chosen.png").string();
  // Two conflicts in one request: path wins over folder, and the format jpg wins over the .png
  // ending.
  const std::string path_req =
      "{\"path\":" + quoted(target) + ",\"folder\":\"/ignored\",\"opts\":{\"format\":\"jpg\"}}";
  EXPECT_EQ(save(path_req), err("the path was not chosen in the save dialog: " + target));
  shell.save_choices.insert(target);
  EXPECT_EQ(save(path_req), ok(quoted(target)));
  EXPECT_EQ(slurp(target).substr(0, 3), "\xFF\xD8\xFF");  // the format decides, not the name
  EXPECT_EQ(save(path_req), err("the path was not chosen in the save dialog: " + target));
  // Being chosen is not enough: a relative path is refused even while it is in the set.
  shell.save_choices.insert("rel.png");
  EXPECT_EQ(save("{\"path\":\"rel.png\",\"opts\":{\"format\":\"png\"}}"),
            err("the path was not chosen in the save dialog: rel.png"));
}

TEST_F(ExportTest, ADialogPathIsReplacedAtomically) {
  const fs::path target = out / "old.png";
  write_file(target, "old bytes");
  shell.save_choices.insert(target.string());
  EXPECT_EQ(save("{\"path\":" + quoted(target.string()) + ",\"opts\":{\"format\":\"png\"}}"),
            ok(quoted(target.string())));
  EXPECT_EQ(slurp(target).substr(1, 3), "PNG");
  // A failed encode leaves the old file alone.
  shell.save_choices.insert(target.string());
  write_file(target, "old bytes");
  EXPECT_EQ(
      save("{\"path\":" + quoted(target.string()) + ",\"opts\":{\"format\":\"jpg\"}}", commands::testing::png_of(1, 1)),
      ok(quoted(target.string())));
  // A successful save uses up the choice, so it is put back before the next one.
  shell.save_choices.insert(target.string());
  write_file(target, "old bytes");
  // The unknown format fails before the target is touched, so the old bytes survive; the jpg save
  // just above did replace them.
  EXPECT_EQ(save("{\"path\":" + quoted(target.string()) + ",\"opts\":{\"format\":\"nope\"}}"),
            err("unknown format nope"));
  EXPECT_EQ(slurp(target), "old bytes");
}

TEST_F(ExportTest, AnUnwritableFolderFallsBackToPicturesWithoutReplacing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const fs::path locked = tmp.path / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path fallback = tmp.path / "Pictures" / "Tamberlyn";
  write_file(fallback / "shot.png", "keep me");
  const std::string req =
      "{\"folder\":" + quoted(locked.string()) + ",\"stem\":\"shot\",\"opts\":{\"format\":\"png\"}}";
  // The retry looks for a free name again in the fallback folder, where shot.png is taken.
  EXPECT_EQ(save(req), ok(quoted((fallback / "shot (2).png").string())));
  EXPECT_EQ(slurp(fallback / "shot.png"), "keep me");
  // The fallback folder itself unwritable: the message names the fallback.
  fs::permissions(fallback, fs::perms::owner_read | fs::perms::owner_exec);
  const Reply r = save(req);
  // rfind with position 0 tests for a leading match, so the text may go on after the system's
  // message. Both shot.png and shot (2).png exist by now, hence (3).
  EXPECT_EQ(r.text.rfind("could not write " + (fallback / "shot (3).png").string() + ": Permission denied", 0), 0u)
      << r.text;
  // A target inside the fallback folder: no retry, the message names the target.
  const Reply same =
      save("{\"folder\":" + quoted(fallback.string()) + ",\"stem\":\"z\",\"opts\":{\"format\":\"png\"}}");
  EXPECT_EQ(same.text.rfind("could not write " + (fallback / "z.png").string() + ": ", 0), 0u) << same.text;
  // Write permission comes back before the test ends, since entries of a read-only folder cannot
  // be deleted in the clean-up.
  fs::permissions(fallback, fs::perms::owner_all);
  fs::permissions(locked, fs::perms::owner_all);
}

TEST(ExportPicture, FallbackWhenTheTargetIsAFileAndNoSecondEncode) {
  // Works as root too: the "folder" is a file, so no write can succeed there.
  ipc::testing::TempDir tmp;
  std::ofstream(tmp.path / "file") << "x";
  fs::create_directories(tmp.path / "pics" / "Tamberlyn");
  std::ofstream(tmp.path / "pics" / "Tamberlyn" / "n.bmp") << "keep";
  SaveReq req;
  req.opts.format = "bmp";
  req.folder = (tmp.path / "file").string();
  req.stem = "n";
  ExportDesk desk;
  desk.pictures = tmp.path / "pics";
  const stitch2d::Picture p = stitch2d::Picture::white(2, 2);
  // Neither creating the folder nor opening n.bmp below it can work, so the save moves to
  // Tamberlyn under pictures, where n.bmp is taken and n (2).bmp is free.
  Written w = export_picture(p, req, desk);
  EXPECT_EQ(w.error, "");
  EXPECT_EQ(w.path, tmp.path / "pics" / "Tamberlyn" / "n (2).bmp");
  EXPECT_EQ(slurp(tmp.path / "pics" / "Tamberlyn" / "n.bmp"), "keep");
  // Without a Pictures folder the first failure is the answer.
  desk.pictures.reset();
  w = export_picture(p, req, desk);
  EXPECT_EQ(w.error.rfind("could not write " + (tmp.path / "file" / "n.bmp").string() + ": ", 0), 0u) << w.error;
  // An encoding failure makes no folder anywhere.
  req.opts.format = "jpg";
  // Neither folder exists beforehand and 70000 is above JPEG's 65535 limit, so a folder found
  // afterwards could only come from creating it ahead of the encode.
  req.folder = (tmp.path / "new").string();
  desk.pictures = tmp.path / "pics2";
  w = export_picture(stitch2d::Picture::white(70000, 1), req, desk);
  EXPECT_NE(w.error.find("Invalid image size (70000 x 1)"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp.path / "new"));
  EXPECT_FALSE(fs::exists(tmp.path / "pics2"));
}

TEST(ExportPicture, SaveRequestArrayForms) {
  // As an array the fields go by position, opts first and folder second, and blanks around the
  // value are accepted. All four must be there (ErrorTexts has a single element refused), whereas
  // null leaves an optional field unset.
  json::Result<SaveReq> r = read_save_req(" [{\"format\":\"a\"},\"/f\",null,null] ");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->folder, "/f");
  EXPECT_FALSE(r->stem);
  // An opts array may stop early: here the lossless flag and the background keep their defaults,
  // false and white. The unknown key zzz is skipped with its whole value.
  r = read_save_req("{\"opts\":[\"gif\",7,\"a4\"],\"zzz\":[1,{}],\"stem\":null}");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->opts.format, "gif");
  EXPECT_EQ(r->opts.quality, 7);
  EXPECT_EQ(r->opts.pdfPage, "a4");
  EXPECT_FALSE(r->opts.pdfLossless);
  EXPECT_EQ(r->opts.background, (std::array<uint8_t, 3>{255, 255, 255}));
  // Five elements are the most opts takes; the reader stops at the sixth, the 9 at column 37.
  EXPECT_EQ(read_save_req("{\"opts\":[\"gif\",7,\"a4\",false,[1,2,3],9]}").error().text(),
            "trailing characters at line 1 column 37");
}

}  // namespace
}  // namespace tb::exporting
