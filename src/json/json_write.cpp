// The writer, number forms and the small Value helpers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "json/json_internal.h"

namespace tb::json {

// ---------------------------------------------------------------- Value

Value Value::object(Object members) {
  Value v;
  v.data_ = std::move(members);
  return v;
}

// The flag makes the writer keep the members as given, repeated keys included, where a plain
// object is sorted and keeps one member a key.
Value Value::record(Object members) {
  Value v = object(std::move(members));
  v.keeps_order_ = true;
  return v;
}

double Value::as_double() const {
  switch (kind()) {
    case Kind::UInt: return static_cast<double>(as_uint());
    case Kind::Int: return static_cast<double>(as_int());
    default: return std::get<double>(data_);  // a Float; any other kind throws: not a number
  }
}

// Searching from the back returns the last of any repeated keys, the same one the writer keeps for
// a plain object. The pointer leads into this value and lasts no longer than its members do.
const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::Object) return nullptr;
  const auto& m = members();
  for (auto it = m.rbegin(); it != m.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

// Kinds must match, so an integer 1 and a float 1.0 differ. NaN equals NaN here, against the usual
// floating point rule. keeps_order_ is not compared.
bool Value::operator==(const Value& o) const {
  if (kind() != o.kind()) return false;
  switch (kind()) {
    case Kind::Float: {
      const double a = std::get<double>(data_), b = std::get<double>(o.data_);
      return a == b || (std::isnan(a) && std::isnan(b));
    }
    default: return data_ == o.data_;
  }
}

std::string Error::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---------------------------------------------------------------- numbers

namespace detail {

namespace {
template <class F>
Digits shortest_impl(F v) {
  Digits d;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  if (!s.empty() && s[0] == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  for (const char c : s.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  int exp = 0;
  // from_chars does not accept a leading plus, so that sign is stepped over together with the `e`;
  // a minus is left in for it to read.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  d.point = exp + 1;
  return d;
}

// Undoes the shift of point: "12345" with point 4 gives 1.2345e3, and a single digit goes without
// a decimal point, as in 1e16.
std::string exponent_form(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  out += std::to_string(d.point - 1);
  return out;
}

template <class F>
std::string general_form(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Zero is handled before the range test below, which would send it to the exponent form as 0e0.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  // Against the exact decimal bounds: the float nearest 1e-4 lies below 0.0001.
  const double mag = std::fabs(static_cast<double>(v));
  // The digits come from the overload for F, so a float 0.1 gives "1" and not the long tail it
  // would have as a double.
  const Digits d = shortest(v);
  if (mag < 1e-4 || mag >= 1e16) return exponent_form(d);
  return plain_decimal(d);
}
}  // namespace

Digits shortest(double v) { return shortest_impl(v); }
Digits shortest(float v) { return shortest_impl(v); }

// Each branch writes a decimal point, so the result stays recognisable as a float. Examples: "5"
// with point -1 gives 0.05, "15" with point 4 gives 1500.0, "12345" with point 4 gives 1234.5.
std::string plain_decimal(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  const int len = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= len) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - len), '0');
    out += ".0";
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(d.point));
  }
  return out;
}

}  // namespace detail

std::string format_f32(float v) { return detail::general_form(v); }
std::string format_f64(double v) { return detail::general_form(v); }

namespace {

// Floats inside JSON text: shortest digits, plain between 1e-5 and 1e16, else exponent form.
// Non-finite numbers have no JSON form and are written as null.
void write_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  const detail::Digits d = detail::shortest(v);
  // 1e-5 has point -4 and stays plain, while 1e-6 has -5 and does not; 1e15 has 16 and stays
  // plain, 1e16 has 17. The lower bound differs from general_form(), so 0.00005 is plain here but
  // 5e-5 from format_f64().
  if (d.point > -5 && d.point <= 16) {
    out += detail::plain_decimal(d);
  } else {
    out += detail::exponent_form(d);
  }
}

void append_utf8_debug(std::string& out, std::string_view s) {
  // Escapes as a debug print of a text does: quote, backslash, \t \r \n \0, other controls as \u{x}.
  static const char* hex = "0123456789abcdef";
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xC0 && c < 0xE0 && i + 1 < s.size()) {
      // The controls from U+0080 to U+009F are two bytes long in UTF-8 and must be joined to be
      // recognised: C2 85 gives 0x85.
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      len = 2;
    }
    switch (cp) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
          out += "\\u{";
          if (cp >= 0x10) out += hex[cp >> 4];
          out += hex[cp & 0xF];
          out += '}';
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
}

// Appends to a string owned by the caller. value() calls itself for nested values, and depth
// serves for nothing but the indentation in Pretty style.
struct Writer {
  std::string& out;
  Style style;

  void newline(int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  void value(const Value& v, int depth) {
    switch (v.kind()) {
      case Kind::Null: out += "null"; break;
      case Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
      case Kind::UInt: out += std::to_string(v.as_uint()); break;
      case Kind::Int: out += std::to_string(v.as_int()); break;
      case Kind::Float: write_double(out, v.as_double()); break;
      case Kind::String: write_string(out, v.as_string()); break;
      case Kind::Array: {
        const auto& items = v.items();
        out += '[';
        for (std::size_t k = 0; k < items.size(); ++k) {
          if (k) out += ',';
          if (style == Style::Pretty) newline(depth + 1);
          value(items[k], depth + 1);
        }
        // An empty array gets no line break and stays `[]` in both styles; empty objects are
        // treated alike.
        if (style == Style::Pretty && !items.empty()) newline(depth);
        out += ']';
        break;
      }
      case Kind::Object: {
        // Pointers to the members are ordered, not copies, so v must stay unchanged while it is
        // written.
        std::vector<const Member*> order;
        if (v.keeps_order()) {
          for (const Member& m : v.members()) order.push_back(&m);
        } else {
          // A map: ascending byte order, a repeated key keeps its last value.
          std::map<std::string_view, const Member*> sorted;
          for (const Member& m : v.members()) sorted[m.key] = &m;
          for (const auto& [key, m] : sorted) order.push_back(m);
        }
        out += '{';
        for (std::size_t k = 0; k < order.size(); ++k) {
          if (k) out += ',';
          if (style == Style::Pretty) newline(depth + 1);
          write_string(out, order[k]->key);
          out += style == Style::Pretty ? ": " : ":";
          value(order[k]->value, depth + 1);
        }
        if (style == Style::Pretty && !order.empty()) newline(depth);
        out += '}';
        break;
      }
    }
  }
};

}  // namespace

// Names a value for the fault messages of the typed readers. Containers are named by kind alone,
// so a message does not grow with their contents.
std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
    case Kind::Int: return "integer `" + std::to_string(v.as_int()) + "`";
    case Kind::Float: {
      const double d = v.as_double();
      std::string num;
      if (std::isnan(d))
        num = "NaN";
      else if (std::isinf(d))
        num = d < 0 ? "-inf" : "inf";
      else if (d == 0)
        num = std::signbit(d) ? "-0.0" : "0.0";
      else
        num = detail::plain_decimal(detail::shortest(d));
      return "floating point `" + num + "`";
    }
    case Kind::String: {
      std::string out = "string \"";
      append_utf8_debug(out, v.as_string());
      out += '"';
      return out;
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

void write_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  // Start of the bytes not yet copied. Plain stretches are appended in one piece when an escape
  // interrupts them: for a, line feed, b, the "a" is copied at i = 1, run becomes 2, and "b"
  // follows after the loop.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up count as plain, so UTF-8 text passes through unescaped and is not
    // checked.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  // When the last byte was escaped, run equals the size and this appends nothing.
  out.append(s.substr(run));
  out += '"';
}

std::string write(const Value& v, Style style) {
  std::string out;
  Writer{out, style}.value(v, 0);
  return out;
}

}  // namespace tb::json
