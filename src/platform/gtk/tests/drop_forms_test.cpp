/*
 * Checks how the data of a drop becomes local paths, picture bytes or a web address. The first
 * tests feed single strings to the parsers for file addresses, address lists, web addresses, data
 * URLs and UTF-16. The later ones run a whole DropReader through drive, which plays the source: it
 * takes a form from next, hands the answer to received, and repeats until the reader wants no
 * more. Comparing the forms asked as well as the content pins down both the order of preference
 * and the point where asking stops.
 */
#include "platform/gtk/drop_forms.h"

#include <gtest/gtest.h>

#include <map>

using namespace tb::gtk;

// The host must be empty or localhost in either case, and a bad escape or an encoded NUL refuses
// the whole address. The query is cut, while an encoded %23 ends up in the path as a plain #.
TEST(DropForms, FileUriPath) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/a/b.png", "/home/a/b.png"},
      {"file://localhost/tmp/x.png", "/tmp/x.png"},
      {"FILE://LOCALHOST/tmp/x.png", "/tmp/x.png"},
      {"file:///tmp/with%20space%C3%A9.PNG", "/tmp/with space\xC3\xA9.PNG"},
      {"file:///tmp/a%23b.png", "/tmp/a#b.png"},
      {"file:///tmp/q.png?x=1", "/tmp/q.png"},
      {"file://otherhost/tmp/x.png", std::nullopt},  // another machine's file
      {"file://localhostx/tmp/x.png", std::nullopt},
      {"file:relative.png", std::nullopt},
      {"file:///tmp/nul%00.png", std::nullopt},
      {"file:///tmp/broken%2", std::nullopt},
      {"file:///tmp/broken%zz", std::nullopt},
      {"https://example.org/a.png", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(file_uri_path(c.uri), c.path) << c.uri;
}

// Lines may end in CRLF or a bare LF, and blanks around an entry are trimmed. Entries are not
// judged here: a text file and a web address both come through.
TEST(DropForms, UriListSkipsCommentsAndBlankLines) {
  EXPECT_EQ(uri_list_entries("# a comment\r\nfile:///a.png\r\n\r\n  https://x.org/b.png  \nfile:///c.txt"),
            (std::vector<std::string>{"file:///a.png", "https://x.org/b.png", "file:///c.txt"}));
  EXPECT_TRUE(uri_list_entries("").empty());
  EXPECT_TRUE(uri_list_entries("\r\n# only\r\n").empty());
}

TEST(DropForms, WebUrl) {
  for (const char* yes : {"http://127.0.0.1:8080/a.png", "https://example.org", "HTTPS://x.org/p?q#f", "http://u@h/"})
    EXPECT_TRUE(is_web_url(yes)) << yes;
  for (const char* no : {"ftp://x.org/a.png", "javascript:alert(1)", "http://", "https:///path", "http://a b/c",
                         "http://x.org/\n", "file:///a.png", "http://:80/", "data:image/png;base64,AAAA", ""})
    EXPECT_FALSE(is_web_url(no)) << no;
}

// The type comes back in lower case. Without the base64 mark the payload is percent-decoded
// instead, and an empty payload or a missing comma yields no picture.
TEST(DropForms, DataUrlPicture) {
  auto p = data_url_picture("data:image/PNG;base64,iVBORw0KGgo=");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->type, "image/png");
  EXPECT_EQ(p->bytes, std::string("\x89PNG\r\n\x1a\n"));
  auto q = data_url_picture("data:image/x-portable-graymap,P5%0A1 1%0A255%0A%01");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->bytes, std::string("P5\n1 1\n255\n\x01"));
  EXPECT_FALSE(data_url_picture("data:text/html;base64,PGI+"));  // not a picture
  EXPECT_FALSE(data_url_picture("data:image/png;base64,"));
  EXPECT_FALSE(data_url_picture("data:image/png"));
  EXPECT_FALSE(data_url_picture("https://x.org/a.png"));
}

TEST(DropForms, Utf16) {
  // "https://x.org/é\n" then a NUL and junk after it, little-endian
  std::string s;
  // The emoji lies outside the 16-bit range, so the loop sees it as two surrogates that the
  // converter must join into one four-byte UTF-8 sequence.
  for (char16_t c : std::u16string(u"https://x.org/\u00e9\U0001F600\n")) {
    s += char(c & 0xFF);
    s += char(c >> 8);
  }
  // The length is given because the literal starts with a NUL and would otherwise make an empty
  // string. Conversion must stop at that NUL and leave out the zz.
  s += std::string("\0\0zz", 4);
  EXPECT_EQ(utf16le_to_utf8(s), "https://x.org/\xC3\xA9\xF0\x9F\x98\x80\n");
  // The bytes 00 D8 form the high surrogate 0xD800, and the letter after it is no low surrogate,
  // so U+FFFD takes its place and the letter survives. The literal is split because the hex escape
  // would otherwise swallow the a.
  EXPECT_EQ(utf16le_to_utf8(std::string("\x00\xD8"
                                        "a\x00",
                                        4)),
            "\xEF\xBF\xBD"
            "a");  // lone surrogate
}

namespace {

// Drives a reader against a source that answers each form from the table; answers the forms
// asked for, in order, and the content read.
struct Session {
  std::vector<std::string> asked;
  DropContent content;
};
// Every form taken from next is answered by exactly one received call before the next is asked
// for. The content is read only once the reader has finished.
Session drive(const std::vector<std::string>& offered, const std::map<std::string, std::string>& data) {
  DropReader r(offered);
  Session s;
  while (auto form = r.next()) {
    s.asked.push_back(*form);
    // A form that was offered but is not in the table is answered with empty data, which is how
    // the cases below play a source that fails to deliver.
    auto it = data.find(*form);
    r.received(it == data.end() ? std::string_view() : std::string_view(it->second));
  }
  s.content = r.content();
  return s;
}

// Puts a zero byte after each character, which is little-endian UTF-16 for ASCII input only.
std::string utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

}  // namespace

// One local file is enough to end the asking, whatever its kind: the text file is kept beside the
// picture. The web address in the same list does not become a path.
TEST(DropReader, FileManagerGivesLocalFilesAndNothingMoreIsAsked) {
  Session s = drive({"text/uri-list", "text/plain", "image/png"},
                    {{"text/uri-list", "file:///tmp/notes.txt\r\nfile:///tmp/Shot.PNG\r\nhttps://x.org/a.png\r\n"}});
  EXPECT_EQ(s.asked, (std::vector<std::string>{"text/uri-list"}));
  EXPECT_EQ(s.content.paths, (std::vector<std::string>{"/tmp/notes.txt", "/tmp/Shot.PNG"}));
  EXPECT_TRUE(s.content.bytes.empty());
}

// The PNG is asked for although the JPEG was offered first, so the order of the offer does not
// decide. With the address known from the list, the other address forms are skipped.
TEST(DropReader, BrowserPictureDataWinsOverItsAddress) {
  Session s = drive({"text/uri-list", "text/x-moz-url", "text/html", "image/jpeg", "image/png", "text/plain"},
                    {{"text/uri-list", "https://x.org/a.png\r\n"}, {"image/png", "PNGDATA"}});
  EXPECT_EQ(s.asked, (std::vector<std::string>{"text/uri-list", "image/png"}));
  EXPECT_EQ(s.content.bytes, "PNGDATA");
  EXPECT_EQ(s.content.type, "image/png");
  EXPECT_EQ(s.content.url, "https://x.org/a.png");  // known, but the data is what opens
}

// The form text/x-moz-url is read both as UTF-16 and as UTF-8, and only its first line is the
// address. Plain text is trimmed before it is judged.
TEST(DropReader, AddressAloneFromEachForm) {
  struct Case {
    std::vector<std::string> offered;
    std::map<std::string, std::string> data;
    std::vector<std::string> asked;
    std::string url;
  };
  const Case cases[] = {
      {{"text/uri-list", "text/plain"},
       {{"text/uri-list", "https://x.org/a.png"}},
       {"text/uri-list"},
       "https://x.org/a.png"},
      // an empty uri-list (as this WebKit's own drags give) falls back on the address forms
      {{"text/uri-list", "text/x-moz-url", "text/plain"},
       {{"text/x-moz-url", utf16("https://x.org/m.png\nA title")}},
       {"text/uri-list", "text/x-moz-url"},
       "https://x.org/m.png"},
      {{"_NETSCAPE_URL"}, {{"_NETSCAPE_URL", "http://x.org/n.gif\nTitle"}}, {"_NETSCAPE_URL"}, "http://x.org/n.gif"},
      {{"text/x-moz-url"},
       {{"text/x-moz-url", "https://x.org/utf8.png\nT"}},
       {"text/x-moz-url"},
       "https://x.org/utf8.png"},
      {{"text/plain"}, {{"text/plain", "  https://x.org/p.png \n"}}, {"text/plain"}, "https://x.org/p.png"},
      // a picture form that gives nothing: the address still comes, and no second picture form is asked
      {{"image/png", "image/bmp", "text/plain"},
       {{"text/plain", "https://x.org/q.png"}},
       {"image/png", "text/plain"},
       "https://x.org/q.png"},
  };
  for (const Case& c : cases) {
    Session s = drive(c.offered, c.data);
    EXPECT_EQ(s.asked, c.asked) << c.url;
    EXPECT_EQ(s.content.url, c.url);
    EXPECT_TRUE(s.content.paths.empty() && s.content.bytes.empty()) << c.url;
  }
}

// Plain text counts only when the whole of it is one web address, so a second line spoils it. SVG
// and HTML give nothing even though this source has data for them.
TEST(DropReader, TextIsNoPicture) {
  struct Case {
    std::vector<std::string> offered;
    std::map<std::string, std::string> data;
  };
  const Case cases[] = {
      {{"text/plain"}, {{"text/plain", "just some words"}}},
      {{"text/plain"}, {{"text/plain", "https://x.org/a.png\nand a second line"}}},
      {{"text/plain"}, {{"text/plain", "javascript:alert(1)"}}},
      {{"text/uri-list"}, {{"text/uri-list", "ftp://x.org/a.png\r\nfile://elsewhere/b.png\r\n"}}},
      {{"image/svg+xml", "text/html"}, {{"image/svg+xml", "<svg/>"}, {"text/html", "<img src=x>"}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    Session s = drive(c.offered, c.data);
    // The offer may be an empty list, so its first entry is read for the message only after a
    // check.
    EXPECT_TRUE(s.content.empty()) << (c.offered.empty() ? "" : c.offered[0]);
  }
}

// A data URL in the list already carries the picture, here R0lGODlh for GIF89a, so the offered PNG
// is not asked for.
TEST(DropReader, DataAddressInTheUriList) {
  Session s = drive({"text/uri-list", "image/png"}, {{"text/uri-list", "data:image/gif;base64,R0lGODlh"}});
  EXPECT_EQ(s.asked, (std::vector<std::string>{"text/uri-list"}));
  EXPECT_EQ(s.content.bytes, "GIF89a");
  EXPECT_EQ(s.content.type, "image/gif");
}
