// The reader: one pass over the bytes, recursive descent bounded by kMaxDepth.
// Fault texts and the places they are reported at follow the common strict-reader conventions:
// "error" faults point after the byte just consumed, "peek" faults include the byte looked at.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "json/json_internal.h"

namespace tb::json {

namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListSep = "expected `,` or `]`";
constexpr const char* kExpectedObjectSep = "expected `,` or `}`";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidUnicode = "invalid unicode code point";
constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
// Also reported when a trailing half comes first, or when a leading half is followed by an escape
// that is not a trailing half.
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Does not check cp: unicode_escape() passes no surrogates and nothing above 0x10FFFF. For
// example, 0x20AC becomes E2 82 AC.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The length is checked before the continuation bytes are read, so a sequence cut off by the
    // end of s is refused without reading past it.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// A cursor over s: the methods move i past what they accept, and a false return means err has been
// set. Values are filled in place, so after a fault the tree still holds everything read up to it.
struct Parser {
  std::string_view s;
  std::size_t i = 0;
  // enter() refuses the bracket that brings this to zero, so with a limit of 128, 127 nested
  // containers pass and the 128th fails.
  int remaining = kMaxDepth;
  std::optional<Error>& err;

  // Fault after the byte just consumed.
  bool fail_here(const char* msg) {
    err = detail::error_at(s, i, msg);
    return false;
  }
  // Fault that includes the byte being looked at.
  bool fail_peek(const char* msg) {
    // At the end of the text there is no byte to include, so the position is held at the text
    // size.
    err = detail::error_at(s, std::min(s.size(), i + 1), msg);
    return false;
  }

  bool at_end() const { return i >= s.size(); }

  void skip_ws() {
    while (i < s.size()) {
      const char c = s[i];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++i;
    }
  }

  // Value befriends Parser only, so parse_partial() needs this helper to set the flag.
  static void mark_incomplete(Value& v) { v.complete_ = false; }

  // The casts lose nothing, because parse_partial() refuses texts longer than kMaxTextBytes before
  // any parsing starts.
  static void set_offsets(Value& v, std::size_t b, std::size_t e) {
    v.begin_ = static_cast<std::uint32_t>(b);
    v.end_ = static_cast<std::uint32_t>(e);
  }

  // Offsets start after leading blanks and end where reading stopped, on failure too. As the
  // recursion unwinds, each enclosing value is marked incomplete in turn: in "[1, x]" the array
  // and its second item are incomplete, while the 1 stays complete.
  bool value(Value& out) {
    skip_ws();
    const std::size_t begin = i;
    const bool ok = value_at(out);
    set_offsets(out, begin, i);
    if (!ok) out.complete_ = false;
    return ok;
  }

  bool value_at(Value& out) {
    if (at_end()) return fail_peek(kEofValue);
    switch (s[i]) {
      // Nothing is stored for null, because callers pass a freshly constructed Value, which
      // already is null.
      case 'n': ++i; return ident("ull");
      case 't':
        ++i;
        if (!ident("rue")) return false;
        out.data_ = true;
        return true;
      case 'f':
        ++i;
        if (!ident("alse")) return false;
        out.data_ = false;
        return true;
      case '-': ++i; return number(false, out);
      case '"': {
        ++i;
        std::string str;
        const bool ok = string(str);
        // Stored even when the string is broken off, so that the incomplete value already has the
        // String kind.
        out.data_ = std::move(str);
        return ok;
      }
      case '[': return array(out);
      case '{': return object(out);
      default:
        if (is_digit(s[i])) return number(true, out);
        return fail_peek(kExpectedValue);
    }
  }

  // Each byte is consumed before it is compared, so the fault position includes the wrong byte.
  // Bytes after the word are left to the caller: "nullx" fails later, as trailing characters.
  bool ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
      if (at_end()) return fail_here(kEofValue);
      const char c = s[i++];
      if (c != *p) return fail_here(kExpectedIdent);
    }
    return true;
  }

  // At the first digit (after an optional minus).
  bool number(bool positive, Value& out) {
    // The minus has already been consumed, so the token starts one byte back to give to_double()
    // the sign.
    const std::size_t start = positive ? i : i - 1;
    if (at_end()) return fail_here(kEofValue);
    const char first = s[i++];
    std::uint64_t sig = 0;
    bool overflow = false;
    if (first == '0') {
      // A leading zero may not be followed by another digit: "01" is refused, while "0" and "0.5"
      // pass.
      if (!at_end() && is_digit(s[i])) return fail_peek(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      sig = static_cast<std::uint64_t>(first - '0');
      while (!at_end() && is_digit(s[i])) {
        const auto d = static_cast<std::uint64_t>(s[i] - '0');
        // Tested before multiplying, since the product would wrap. With sig = 1844674407370955161,
        // a next digit of 5 just fits and 6 overflows. The remaining digits are still consumed,
        // and the whole token is then read as a double.
        if (!overflow && (sig > (UINT64_MAX - d) / 10)) overflow = true;
        if (!overflow) sig = sig * 10 + d;
        ++i;
      }
    } else {
      return fail_here(kInvalidNumber);
    }
    bool is_float = overflow;
    if (!at_end() && s[i] == '.') {
      is_float = true;
      ++i;
      bool digit = false;
      while (!at_end() && is_digit(s[i])) {
        ++i;
        digit = true;
      }
      if (!digit) return fail_peek(at_end() ? kEofValue : kInvalidNumber);
    }
    if (!at_end() && (s[i] == 'e' || s[i] == 'E')) {
      is_float = true;
      ++i;
      if (!at_end() && (s[i] == '+' || s[i] == '-')) ++i;
      if (at_end()) return fail_here(kEofValue);
      if (!is_digit(s[i++])) return fail_here(kInvalidNumber);
      while (!at_end() && is_digit(s[i])) ++i;
    }
    if (!is_float) {
      if (positive) {
        out.data_ = sig;
      } else if (sig == 0) {
        out.data_ = -0.0;  // "-0" has no integer form
      } else if (sig <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        // Subtracting in unsigned arithmetic also works for 9223372036854775808, the magnitude of
        // INT64_MIN, which could not be negated as a signed value.
        out.data_ = static_cast<std::int64_t>(0 - sig);
      } else {
        out.data_ = -static_cast<double>(sig);
      }
      return true;
    }
    return to_double(s.substr(start, i - start), out);
  }

  bool to_double(std::string_view tok, Value& out) {
    double d = 0.0;
    const auto r = std::from_chars(tok.data(), tok.data() + tok.size(), d);
    // from_chars gives the same code for too large and too small and leaves d alone, so the
    // exponent decides: "1e400" is an error, "1e-400" becomes 0.0 and "-1e-400" becomes -0.0.
    if (r.ec == std::errc::result_out_of_range) {
      if (magnitude(tok) > 0) return fail_here(kNumberOutOfRange);
      d = tok[0] == '-' ? -0.0 : 0.0;  // too small to represent: zero, as usual
    } else if (r.ec != std::errc()) {
      return fail_here(kInvalidNumber);
    }
    out.data_ = d;
    return true;
  }

  // Rough decimal exponent of the first significant digit, to tell overflow from underflow.
  static long magnitude(std::string_view tok) {
    std::size_t p = tok[0] == '-' ? 1 : 0;
    long int_digits = 0;
    long first = 0;
    bool found = false;
    long pos = 0;
    for (; p < tok.size() && is_digit(tok[p]); ++p, ++pos) {
      ++int_digits;
      if (!found && tok[p] != '0') {
        found = true;
        first = pos;
      }
    }
    // "123" has three integer digits with the first significant one at 0, giving 2. When the
    // integer part is zero, the fraction decides: "0.001" gives -3.
    long mag = found ? int_digits - first - 1 : 0;
    if (p < tok.size() && tok[p] == '.') {
      ++p;
      long k = 0;
      for (; p < tok.size() && is_digit(tok[p]); ++p, ++k)
        if (!found && tok[p] != '0') {
          found = true;
          mag = -(k + 1);
        }
    }
    // A token of zeros alone counts as small whatever its exponent, so it can never be reported as
    // out of range.
    if (!found) return -1;
    long exp = 0;
    if (p < tok.size() && (tok[p] == 'e' || tok[p] == 'E')) {
      ++p;
      bool neg = false;
      // number() has already required a digit after the exponent mark and its sign, so tok[p]
      // exists here.
      if (tok[p] == '+' || tok[p] == '-') neg = tok[p++] == '-';
      for (; p < tok.size() && is_digit(tok[p]); ++p) exp = std::min<long>(exp * 10 + (tok[p] - '0'), 1L << 40);
      if (neg) exp = -exp;
    }
    return mag + exp;
  }

  // After the opening quote.
  bool string(std::string& out) {
    const std::size_t raw_start = i;
    while (true) {
      // Plain bytes are copied in runs up to a quote, backslash or control character. The unsigned
      // cast in the test keeps bytes from 0x80 up from looking like controls.
      const std::size_t run = i;
      while (!at_end() && s[i] != '"' && s[i] != '\\' && static_cast<unsigned char>(s[i]) >= 0x20) ++i;
      out.append(s.substr(run, i - run));
      if (at_end()) return fail_here(kEofString);
      const char c = s[i];
      if (c == '"') {
        ++i;
        break;
      }
      if (c == '\\') {
        ++i;
        if (!escape(out)) return false;
        continue;
      }
      ++i;
      return fail_here(kControlCharacter);
    }
    // The raw source is checked once, without the closing quote. That is enough because escapes
    // are ASCII in the source and decode to valid code points. A bad byte is therefore reported
    // after the closing quote, and a missing quote is reported instead of it.
    if (!valid_utf8(s.substr(raw_start, i - 1 - raw_start))) return fail_here(kInvalidUnicode);
    return true;
  }

  bool escape(std::string& out) {
    if (at_end()) return fail_here(kEofString);
    const char c = s[i++];
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': return unicode_escape(out);
      default: return fail_here(kInvalidEscape);
    }
  }

  bool hex4(std::uint32_t& v) {
    // With fewer than four bytes left, the fault is the end of the text, even if those bytes are
    // not hex digits. i moves to the end so that the position matches.
    if (s.size() - i < 4) {
      i = s.size();
      return fail_here(kEofString);
    }
    v = 0;
    bool ok = true;
    // All four digits are consumed even after a bad one, so the fault position is after the
    // fourth.
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(s[i + k]);
      if (h < 0) ok = false;
      v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    i += 4;
    return ok ? true : fail_here(kInvalidEscape);
  }

  bool unicode_escape(std::string& out) {
    std::uint32_t n = 0;
    if (!hex4(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail_here(kLoneSurrogate);
    if (n < 0xD800 || n > 0xDBFF) {
      push_utf8(out, n);
      return true;
    }
    for (const char want : {'\\', 'u'}) {
      if (at_end()) return fail_here(kEofString);
      if (s[i++] != want) return fail_here(kUnexpectedEndOfHex);
    }
    std::uint32_t n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here(kLoneSurrogate);
    // Each half carries 10 bits: D83D and DE00 give 0xF600, plus 0x10000 is 0x1F600.
    push_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
  }

  // Entering a container costs one level; the limit is checked before the bracket is consumed.
  bool enter() {
    if (--remaining == 0) return fail_peek(kRecursionLimit);
    ++i;
    return true;
  }

  bool array(Value& out) {
    // The kind is set before the depth check and items are added in place, so a failed array
    // remains an array holding what was read.
    out.data_ = Value::Array{};
    if (!enter()) {
      // enter() takes a level even when it fails, so the level is given back on this path as well.
      ++remaining;
      return false;
    }
    const bool ok = array_items(std::get<Value::Array>(out.data_));
    ++remaining;
    return ok;
  }

  bool array_items(Value::Array& items) {
    bool first = true;
    while (true) {
      skip_ws();
      if (at_end()) return fail_peek(kEofList);
      // Reached only after the opening bracket or a finished item. A bracket after a comma is
      // caught below, which is how "[]" passes and "[1,]" fails.
      if (s[i] == ']') {
        ++i;
        return true;
      }
      if (first) {
        first = false;
      } else if (s[i] == ',') {
        ++i;
        skip_ws();
        if (at_end()) return fail_peek(kEofValue);
        if (s[i] == ']') return fail_peek(kTrailingComma);
      } else {
        return fail_peek(kExpectedListSep);
      }
      // The slot is added before parsing, so a broken element stays in the array as its last item.
      // The reference stays valid because nested parsing grows only the child's own containers.
      items.emplace_back();
      if (!value(items.back())) return false;
    }
  }

  bool object(Value& out) {
    out.data_ = Value::Object{};
    if (!enter()) {
      ++remaining;
      return false;
    }
    const bool ok = object_members(std::get<Value::Object>(out.data_));
    ++remaining;
    return ok;
  }

  bool object_members(Value::Object& members) {
    bool first = true;
    while (true) {
      skip_ws();
      if (at_end()) return fail_peek(kEofObject);
      if (s[i] == '}') {
        ++i;
        return true;
      }
      if (first) {
        first = false;
      } else if (s[i] == ',') {
        ++i;
        skip_ws();
      } else {
        return fail_peek(kExpectedObjectSep);
      }
      // The end can only be met here after a comma, hence a different text from the one at the top
      // of the loop.
      if (at_end()) return fail_peek(kEofValue);
      if (s[i] == '}') return fail_peek(kTrailingComma);
      if (s[i] != '"') return fail_peek(kKeyMustBeString);
      ++i;
      std::string key;
      // A broken key adds no member; only the enclosing object is marked incomplete.
      if (!string(key)) return false;
      skip_ws();
      // A repeated key is appended as a further member, not refused here.
      members.emplace_back();
      Member& m = members.back();
      m.key = std::move(key);
      m.after_key = static_cast<std::uint32_t>(i);
      bool ok;
      if (at_end()) {
        ok = fail_peek(kEofObject);
      } else if (s[i] != ':') {
        ok = fail_peek(kExpectedColon);
      } else {
        ++i;
        ok = value(m.value);
      }
      if (!ok) {
        // A failed value() always clears complete_, so a flag still set means it was never called.
        // The value then gets an empty range at the place where the colon was expected.
        if (m.value.complete_) {  // no value began: the colon was missing
          m.colon = false;
          set_offsets(m.value, i, i);
        }
        m.value.complete_ = false;
        return false;
      }
    }
  }
};

namespace detail {

Error error_at(std::string_view text, std::size_t offset, std::string message) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return Error{std::move(message), lines + 1, offset - line_start};
}

Value parse_partial(std::string_view text, std::optional<Error>& syntax) {
  syntax.reset();
  Value root;
  if (text.size() > kMaxTextBytes) {
    syntax = Error{"input too large", 0, 0};
    Parser::mark_incomplete(root);
    return root;
  }
  // The parser writes its fault straight into syntax, which it holds by reference.
  Parser p{text, 0, kMaxDepth, syntax};
  if (p.value(root)) {
    p.skip_ws();
    // Trailing characters set only syntax; root stays complete, so callers must look at syntax as
    // well as at the value.
    if (!p.at_end()) p.fail_peek(kTrailingCharacters);
  }
  return root;
}

}  // namespace detail

Result<Value> parse(std::string_view text) {
  std::optional<Error> syntax;
  Value v = detail::parse_partial(text, syntax);
  // Unlike parse_partial(), a fault here discards the partly read tree and returns only the error.
  if (syntax) return *syntax;
  return v;
}

}  // namespace tb::json
