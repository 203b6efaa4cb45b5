/*
 * Turns the forms a drop offers into a queue of questions and sorts the answers into local paths,
 * picture bytes or a web address. The DropReader constructor queues the steps by preference;
 * next() pops them, skips those that earlier answers made pointless and keeps the current one in
 * asked_, which tells received() how to read the data. Addresses from lists and from text both
 * pass through take_address, which tries the parsers in turn to pick the field of content_. Each
 * received() must follow its own next(), since the data is read by the form asked for last.
 */
#include "platform/gtk/drop_forms.h"

#include <algorithm>
#include <array>

#include <glib.h>

namespace tb::gtk {

namespace {

// The length test comes first: a view need not end in NUL, so the comparison could otherwise read
// past its end.
bool starts_with_nocase(std::string_view s, std::string_view head) {
  return s.size() >= head.size() && g_ascii_strncasecmp(s.data(), head.data(), head.size()) == 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoded text, or none for a broken escape.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // An escape needs two more characters: for "%4" both i + 2 and the size are 2, so it is
    // refused before s[i + 2] is read.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash.
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  // A NUL at the end goes too, in case the source counted its string's terminator; is_web_url
  // would refuse the address with it.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n' || s.back() == 0))
    s.remove_suffix(1);
  return s;
}

std::string_view first_line(std::string_view s) {
  s = trim(s);
  return s.substr(0, s.find_first_of("\r\n"));
}

// U+20AC takes the third branch and becomes E2 82 AC. The caller must keep surrogates out, as they
// would be encoded like any other value.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Picture forms we ask for, best first; any other image/* form the decoders may read follows.
constexpr std::array<std::string_view, 4> kPreferredPictures = {"image/png", "image/jpeg", "image/webp", "image/gif"};
// Forms that carry a web address as text, best first.
constexpr std::array<std::string_view, 4> kUrlForms = {"text/x-moz-url", "_NETSCAPE_URL", "text/plain;charset=utf-8",
                                                       "text/plain"};

}  // namespace

std::optional<std::string> file_uri_path(std::string_view uri) {
  if (!starts_with_nocase(uri, "file://")) return std::nullopt;
  std::string_view rest = uri.substr(7);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  const bool local = host.empty() || (host.size() == 9 && g_ascii_strncasecmp(host.data(), "localhost", 9) == 0);
  if (!local) return std::nullopt;
  std::string_view path = rest.substr(slash);
  // Cut before decoding, so that a ? or # written as %3F or %23 stays part of the file name.
  path = path.substr(0, path.find_first_of("?#"));
  std::optional<std::string> decoded = percent_decode(path);
  // A %00 shows only after decoding; a C call given such a path would stop there and name another
  // file.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

std::vector<std::string> uri_list_entries(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Moves on before the line is judged, so the continue below cannot loop for ever; a last line
    // without a newline leaves text empty.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    out.emplace_back(line);
  }
  return out;
}

std::optional<DataPicture> data_url_picture(std::string_view url) {
  if (!starts_with_nocase(url, "data:")) return std::nullopt;
  size_t comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view head = url.substr(5, comma - 5);
  std::string_view body = url.substr(comma + 1);
  std::string_view type = head.substr(0, head.find(';'));
  if (!starts_with_nocase(type, "image/")) return std::nullopt;
  const bool base64 = head.size() >= 7 && g_ascii_strncasecmp(head.data() + head.size() - 7, ";base64", 7) == 0;
  // Base64 may arrive with its +, / and = percent-encoded, so both kinds are unescaped first;
  // without ";base64" the result already is the picture's bytes.
  std::optional<std::string> text = percent_decode(body);
  if (!text) return std::nullopt;
  DataPicture out;
  out.type = std::string(type);
  for (char& c : out.type) c = g_ascii_tolower(c);
  if (!base64) {
    out.bytes = std::move(*text);
  } else {
    gsize n = 0;
    guchar* raw = g_base64_decode(text->c_str(), &n);
    out.bytes.assign(reinterpret_cast<const char*>(raw), n);
    g_free(raw);
  }
  if (out.bytes.empty()) return std::nullopt;
  return out;
}

bool is_web_url(std::string_view s) {
  size_t scheme = starts_with_nocase(s, "http://") ? 7 : starts_with_nocase(s, "https://") ? 8 : 0;
  if (scheme == 0) return false;
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and count as
  // control characters.
  if (std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }))
    return false;
  // Without a path the search gives npos, and substr cuts the huge count at the end. An authority
  // of "u@h:80" leaves "h:80" as the host; one of just ":80" is refused.
  std::string_view authority = s.substr(scheme, s.find_first_of("/?#", scheme) - scheme);
  std::string_view host =
      authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  return !host.empty() && host.front() != ':';
}

std::string utf16le_to_utf8(std::string_view bytes) {
  std::string out;
  auto unit = [&](size_t i) { return uint32_t(uint8_t(bytes[i])) | (uint32_t(uint8_t(bytes[i + 1])) << 8); };
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t u = unit(i);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      uint32_t v = unit(i + 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2 skips the
        // low half.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    // Only one unit is used up here, so whatever follows a lone high surrogate is still read on
    // its own.
    append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  return out;
}

// An offer of image/bmp, text/plain, image/png and text/uri-list is queued as text/uri-list,
// image/png, image/bmp, text/plain.
DropReader::DropReader(const std::vector<std::string>& offered) {
  auto has = [&](std::string_view form) { return std::find(offered.begin(), offered.end(), form) != offered.end(); };
  if (has("text/uri-list")) steps_.push_back({Stage::UriList, "text/uri-list"});
  for (std::string_view f : kPreferredPictures)
    if (has(f)) steps_.push_back({Stage::Picture, std::string(f)});
  for (const std::string& f : offered) {
    // Vector forms have no decoder here; the preferred ones are in already.
    if (!starts_with_nocase(f, "image/") || starts_with_nocase(f, "image/svg") ||
        std::find(kPreferredPictures.begin(), kPreferredPictures.end(), f) != kPreferredPictures.end())
      continue;
    steps_.push_back({Stage::Picture, f});
  }
  for (std::string_view f : kUrlForms)
    if (has(f)) steps_.push_back({Stage::UrlText, std::string(f)});
}

// Judged when a step is popped, not when it is queued, because it depends on what has come in
// since. A web address alone does not stop the picture step.
bool DropReader::wanted(const Step& s) const {
  if (!content_.paths.empty() || !content_.bytes.empty()) return false;
  // One picture form is enough: a source that offers several gives the same picture in each,
  // and one that gave nothing for the best will not do better for the next.
  if (s.stage == Stage::Picture) return !picture_asked_;
  if (s.stage == Stage::UrlText) return content_.url.empty();
  return true;
}

std::optional<std::string> DropReader::next() {
  while (!steps_.empty()) {
    Step s = std::move(steps_.front());
    steps_.pop_front();
    if (!wanted(s)) continue;
    // Set on asking, not on receiving, so an empty or oversized answer uses up the one picture try
    // as well.
    if (s.stage == Stage::Picture) picture_asked_ = true;
    asked_ = s;
    return s.form;
  }
  asked_.reset();
  return std::nullopt;
}

// All local paths are kept, but only the first data picture within the bound and the first web
// address. A file address on another host fits no branch and is dropped.
void DropReader::take_address(std::string_view entry) {
  if (std::optional<std::string> path = file_uri_path(entry)) {
    content_.paths.push_back(std::move(*path));
  } else if (std::optional<DataPicture> data = data_url_picture(entry)) {
    if (content_.bytes.empty() && data->bytes.size() <= kMaxDropBytes) {
      content_.bytes = std::move(data->bytes);
      content_.type = std::move(data->type);
    }
  } else if (is_web_url(entry) && content_.url.empty()) {
    content_.url = std::string(entry);
  }
}

void DropReader::received(std::string_view data) {
  if (!asked_) return;
  switch (asked_->stage) {
    case Stage::UriList:
      for (const std::string& e : uri_list_entries(data)) take_address(e);
      break;
    case Stage::Picture:
      if (!data.empty() && data.size() <= kMaxDropBytes) {
        content_.bytes = std::string(data);
        content_.type = asked_->form;
      }
      break;
    case Stage::UrlText: {
      // text/x-moz-url is UTF-16 ("address\ntitle") from browsers, UTF-8 from a few others; the
      // other forms are UTF-8 with the address first.
      const bool utf16 = asked_->form == "text/x-moz-url" && data.find('\0') != std::string_view::npos;
      std::string text = utf16 ? utf16le_to_utf8(data) : std::string(data);
      std::string_view line = first_line(text);
      // Plain text is an address only when it is one whole line: a dropped sentence is not.
      if (asked_->form.starts_with("text/plain") && trim(text).find_first_of("\r\n") != std::string_view::npos) break;
      take_address(line);
      break;
    }
  }
}

}  // namespace tb::gtk
