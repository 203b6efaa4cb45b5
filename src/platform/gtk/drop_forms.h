// What a drop onto the main window carries, read from the forms (targets) its source offers:
// which forms to ask for, in what order, and what their data means. No GTK here.
//
// A file manager offers text/uri-list with file: addresses; a browser offers the picture's web
// address (text/uri-list, text/x-moz-url, _NETSCAPE_URL, text/plain) and often the picture itself
// (image/png). Local files come first, then picture data, and a web address only when neither
// came: fetching is the last resort.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tb::gtk {

// Dropped picture data larger than this is refused: it is held in memory until the page opens
// it, and the same bound holds for a picture body sent by the page (512 MiB).
inline constexpr size_t kMaxDropBytes = size_t(512) << 20;

struct DropContent {
  std::vector<std::string> paths;  // local files, in the source's order
  std::string bytes;               // picture data: an image/* form or a data: address
  std::string type;                // the form of the data ("image/png")
  std::string url;                 // an http or https address
  bool empty() const { return paths.empty() && bytes.empty() && url.empty(); }
};

// The local path of a file: address (file:///p or file://localhost/p, percent-decoded), or none
// for another host, a relative or malformed address, or one holding a NUL.
std::optional<std::string> file_uri_path(std::string_view uri);
// The entries of a text/uri-list: lines ending in CR LF or LF, without blank lines and comments.
std::vector<std::string> uri_list_entries(std::string_view text);
// The bytes and media type of a base64 data: address of a picture (image/*), or none.
struct DataPicture {
  std::string bytes;
  std::string type;
};
std::optional<DataPicture> data_url_picture(std::string_view url);
// An absolute http: or https: address with a host and no white space or control characters.
bool is_web_url(std::string_view s);
// UTF-8 of UTF-16 text in little-endian order (text/x-moz-url), up to its first NUL; unpaired
// surrogates become U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);

// Reads one drop: next() names the form to ask the source for, received() takes its data
// (empty when the source gave none), until next() answers none; then content() holds the drop.
class DropReader {
 public:
  explicit DropReader(const std::vector<std::string>& offered);
  std::optional<std::string> next();
  void received(std::string_view data);
  const DropContent& content() const { return content_; }

 private:
  enum class Stage { UriList, Picture, UrlText };
  struct Step {
    Stage stage;
    std::string form;
  };
  void take_address(std::string_view entry);
  bool wanted(const Step& s) const;

  std::deque<Step> steps_;
  std::optional<Step> asked_;
  bool picture_asked_ = false;
  DropContent content_;
};

}  // namespace tb::gtk
