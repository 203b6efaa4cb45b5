// Typed reading. Values come from parse_partial() (text: faults carry positions) or from a
// value parsed beforehand (no positions). The walk visits members in text order, so the first
// fault a streaming reader would meet is the one reported.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "json/json_internal.h"

namespace tb::json {

namespace detail {
namespace {

bool is_container(const Value& v) { return v.kind() == Kind::Array || v.kind() == Kind::Object; }

Error at(Node n, std::size_t offset, std::string message) {
  if (!n.ctx) return Error{std::move(message), 0, 0};
  return error_at(n.ctx->text, offset, std::move(message));
}

// Hands back the fault that parse_partial() left in the context. The readers call this on meeting
// an unfinished value, so the parse fault surfaces when the walk reaches it and not before.
Fault syntax(Node n) {
  if (n.ctx && n.ctx->syntax) return n.ctx->syntax;
  return Error{"EOF while parsing a value", 0, 0};  // unreachable: incomplete values come from text
}

// A value of the wrong kind. Scalars are reported after the token (they were read to name them),
// containers at their opening bracket. An unfinished scalar is the syntax fault itself.
Fault wrong_type(Node n, std::string_view expected) {
  const Value& v = *n.v;
  // An unfinished container still gets the type fault: its opening bracket was read before
  // whatever broke inside it, so the wrong kind comes first in text order.
  if (!v.complete() && !is_container(v)) return syntax(n);
  std::string msg = "invalid type: " + describe(v) + ", expected ";
  msg.append(expected);
  return at(n, is_container(v) ? v.begin() : v.end(), std::move(msg));
}

// For a value of an acceptable kind that the target cannot hold, such as 300 for a u8: "invalid
// value: integer `300`, expected u8". The position is after the token.
Fault bad_value(Node n, std::string_view expected) {
  std::string msg = "invalid value: " + describe(*n.v) + ", expected ";
  msg.append(expected);
  return at(n, n.v->end(), std::move(msg));
}

Fault invalid_length(Node n, std::size_t len, std::string_view expected, std::size_t offset) {
  std::string msg = "invalid length " + std::to_string(len) + ", expected ";
  msg.append(expected);
  return at(n, offset, std::move(msg));
}

// Kind::UInt is tested against the maximum alone and Kind::Int against the minimum alone. That
// relies on the parser storing non-negative integers as UInt and negative ones as Int. On a fault
// the target is left unchanged.
template <class T>
Fault read_integer(Node n, T& out, std::string_view name) {
  const Value& v = *n.v;
  if (v.complete()) {
    if (v.kind() == Kind::UInt) {
      if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return bad_value(n, name);
      out = static_cast<T>(v.as_uint());
      return std::nullopt;
    }
    if (v.kind() == Kind::Int) {
      // For an unsigned T this block drops out, so -1 read as u8 is an invalid value and not an
      // invalid type.
      if constexpr (std::is_signed_v<T>) {
        if (v.as_int() >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          out = static_cast<T>(v.as_int());
          return std::nullopt;
        }
      }
      return bad_value(n, name);
    }
  }
  // Floats end here even when they are whole: 1.0 read as u8 gives "invalid type: floating point
  // `1.0`, expected u8". Unfinished tokens come here too and turn into the syntax fault.
  return wrong_type(n, name);
}

template <class T>
Fault read_float(Node n, T& out, std::string_view name) {
  const Value& v = *n.v;
  // Integers are accepted for a float target as well; as_double() converts them.
  if (v.complete() && v.is_number()) {
    const double d = v.as_double();
    if constexpr (std::is_same_v<T, float>) {
      // Half a unit past the largest float rounds to infinity; casting it is undefined.
      constexpr double kFloatOverflow = 0x1.ffffffp+127;
      constexpr float kInf = std::numeric_limits<float>::infinity();
      out = std::fabs(d) >= kFloatOverflow ? (d < 0 ? -kInf : kInf) : static_cast<float>(d);
      // From text a decimal is rounded to 32 bits once, not through 64 bits.
      if (n.ctx && v.kind() == Kind::Float) {
        // The token is parsed again straight to float. 1.00000005960464477539062501 lies just
        // above the midpoint between 1 and the next float: through a double it lands on the
        // midpoint and then rounds to 1, while read directly it becomes 1.0000001.
        const std::string_view tok = n.ctx->text.substr(v.begin(), v.end() - v.begin());
        float f = 0;
        const auto r = std::from_chars(tok.data(), tok.data() + tok.size(), f);
        // If from_chars reports a range error or stops early, the value converted from the double
        // stays in place, including infinity for an overflow.
        if (r.ec == std::errc() && r.ptr == tok.data() + tok.size()) out = f;
      }
    } else {
      out = d;
    }
    return std::nullopt;
  }
  return wrong_type(n, name);
}

// After the elements a fixed-length read wanted: what follows must close the array.
// From text the rest is looked at as a streaming reader would; a value reports the true length.
Fault end_fixed_seq(Node n, std::size_t wanted) {
  const Value& v = *n.v;
  const auto& items = v.items();
  if (items.size() < wanted) return std::nullopt;  // ended early on defaults: closed already
  if (!n.ctx) {
    if (items.size() == wanted) return std::nullopt;
    // A value without text has all its elements at hand, so three elements where two were wanted
    // give "invalid length 3, expected fewer elements in array".
    return invalid_length(n, items.size(), "fewer elements in array", 0);
  }
  if (items.size() == wanted && v.complete()) return std::nullopt;
  const std::string_view t = n.ctx->text;
  // Scanning starts after the last wanted element, or just past the opening bracket when none was
  // wanted. For `[1,2,3]` with two wanted, i starts at 4 on the second comma, moves to 5 on the
  // `3`, and the fault is "trailing characters" at offset 6.
  std::size_t i = wanted == 0 ? v.begin() + 1 : items[wanted - 1].end();
  auto skip = [&] {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) ++i;
  };
  // The byte being looked at counts as read, hence i + 1, held to the text length when the end was
  // reached.
  auto peek_at = [&](const char* msg) { return at(n, std::min(t.size(), i + 1), msg); };
  skip();
  if (i >= t.size()) return peek_at("EOF while parsing a list");
  if (t[i] == ']') return std::nullopt;
  if (t[i] == ',') {
    ++i;
    skip();
    if (i < t.size() && t[i] == ']') return peek_at("trailing comma");
  }
  return peek_at("trailing characters");
}

std::string struct_length(const Fields& f) {
  const std::size_t n = f.fields().size();
  return "struct " + f.name() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// Read in place of a member that an object lacks. A Node holds a pointer to its value, so this
// object has to outlive the call that reads it.
const Value kNull;

// Skipped members are scanned by a lighter grammar than values that are kept: no depth limit,
// no number range, and some faults worded differently ("expected value" after a comma before a
// closing bracket, "invalid number" for a number cut short). When a skipped value is broken,
// this scan names the fault as the skipping reader would; when the scan gets through (the
// value was only refused for depth or range), the parse fault stands.
class SkipScan {
 public:
  // Needs a context, since the text is taken from it right here; skip_value() checks for one
  // first. The start offset is the first byte of the skipped value.
  SkipScan(Node n, std::size_t start) : n_(n), t_(n.ctx->text), i_(start) {}

  Fault run() {
    // `enclosing` is the container whose next value is being scanned, `stack` holds the ones
    // around it, and 0 means none. Nesting costs one stack entry a level and no recursion. For
    // `[[1]]` the second bracket pushes the first, the inner `]` pops it back into `frame`, and
    // the outer `]` finds the stack empty and ends the scan.
    std::vector<char> stack;
    char enclosing = 0;
    while (true) {
      ws();
      if (end()) return peek_fault("EOF while parsing a value");
      char frame = 0;
      const char c = t_[i_];
      if (c == 'n' || c == 't' || c == 'f') {
        ++i_;
        if (Fault f = ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse")) return f;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (c == '-') ++i_;
        if (Fault f = number()) return f;
      } else if (c == '"') {
        ++i_;
        if (Fault f = str()) return f;
      } else if (c == '[' || c == '{') {
        if (enclosing) stack.push_back(enclosing);
        enclosing = 0;
        ++i_;
        frame = c;
      } else {
        return peek_fault("expected value");
      }
      // A comma is allowed after a finished value but not right after an opening bracket, so `[,`
      // falls through to "expected value" on the next round.
      bool accept_comma;
      if (frame) {
        accept_comma = false;
      } else if (enclosing) {
        frame = enclosing;
        enclosing = 0;
        accept_comma = true;
      } else if (!stack.empty()) {
        frame = stack.back();
        stack.pop_back();
        accept_comma = true;
      } else {
        // A scalar outside any container was the whole value.
        return std::nullopt;
      }
      while (true) {
        ws();
        if (end()) return peek_fault(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        const char d = t_[i_];
        if (d == ',' && accept_comma) {
          ++i_;
          // The comma leads straight to the next element or key without testing for a closing
          // bracket. That is why `[1,]` gives "expected value" and `{"a":1,}` gives "key must be a
          // string".
          break;
        }
        if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
          ++i_;
          if (stack.empty()) return std::nullopt;
          frame = stack.back();
          stack.pop_back();
          // The container just closed is itself a finished value of the outer frame, so a comma
          // may follow it.
          accept_comma = true;
          continue;
        }
        if (accept_comma) return peek_fault(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        break;
      }
      // In an object, the key and its colon are consumed here, which leaves the main loop with
      // nothing but values to scan.
      if (frame == '{') {
        ws();
        if (end()) return peek_fault("EOF while parsing an object");
        if (t_[i_] != '"') return peek_fault("key must be a string");
        ++i_;
        if (Fault f = str()) return f;
        ws();
        if (end()) return peek_fault("EOF while parsing an object");
        if (t_[i_] != ':') return peek_fault("expected `:`");
        ++i_;
      }
      enclosing = frame;
    }
  }

 private:
  bool end() const { return i_ >= t_.size(); }
  void ws() {
    while (!end() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\t' || t_[i_] == '\r')) ++i_;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  // At the end of the text this yields a NUL and does not advance. NUL is no digit, so number()
  // reports a number cut short as "invalid number" and not as an end of input.
  char next_or_nul() { return end() ? '\0' : t_[i_++]; }
  // here() points after the bytes consumed so far, while peek_fault() also counts the next,
  // unconsumed byte. Which of the two is used decides the reported column.
  Fault here(const char* msg) { return at(n_, i_, msg); }
  Fault peek_fault(const char* msg) { return at(n_, std::min(t_.size(), i_ + 1), msg); }

  Fault ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
      if (end()) return here("EOF while parsing a value");
      // The mismatching byte is consumed before the fault, so for `nux` the position is after the
      // `x`.
      if (t_[i_++] != *p) return here("expected ident");
    }
    return std::nullopt;
  }

  // Expects a leading minus to be consumed already. It checks the form and never computes a value,
  // so a number of any size gets through.
  Fault number() {
    const char c = next_or_nul();
    if (c == '0') {
      // A zero may not be followed by another digit: `012` is refused at the `1`.
      if (!end() && digit(t_[i_])) return peek_fault("invalid number");
    } else if (c >= '1' && c <= '9') {
      while (!end() && digit(t_[i_])) ++i_;
    } else {
      return here("invalid number");
    }
    if (!end() && t_[i_] == '.') {
      ++i_;
      bool any = false;
      while (!end() && digit(t_[i_])) {
        ++i_;
        any = true;
      }
      // A point needs at least one digit after it, so `1.` and `1.e5` both fail here.
      if (!any) return peek_fault("invalid number");
    }
    if (!end() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (!end() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (!digit(next_or_nul())) return here("invalid number");
      while (!end() && digit(t_[i_])) ++i_;
    }
    return std::nullopt;
  }

  // Starts after the opening quote and stops after the closing one. It serves for keys as well as
  // string values, and nothing is decoded.
  Fault str() {
    while (true) {
      while (!end() && t_[i_] != '"' && t_[i_] != '\\' && static_cast<unsigned char>(t_[i_]) >= 0x20) ++i_;
      if (end()) return here("EOF while parsing a string");
      const char c = t_[i_];
      if (c == '"') {
        ++i_;
        return std::nullopt;
      }
      if (c != '\\') return here("control character (\\u0000-\\u001F) found while parsing a string");
      ++i_;
      if (end()) return here("EOF while parsing a string");
      const char e = t_[i_++];
      if (e == 'u') {
        // The subtraction cannot wrap, as i_ never exceeds the text length. With fewer than four
        // bytes left, the scan moves to the end so that the fault is placed there.
        if (t_.size() - i_ < 4) {
          i_ = t_.size();
          return here("EOF while parsing a string");
        }
        for (int k = 0; k < 4; ++k) {
          const char h = t_[i_ + static_cast<std::size_t>(k)];
          if (!(digit(h) || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'))) {
            // All four bytes count as consumed wherever the bad digit stands, so the position is
            // after the fourth.
            i_ += 4;
            return here("invalid escape");
          }
        }
        i_ += 4;
      } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
        // strchr() also matches the terminating NUL of its list, so a NUL byte after the backslash
        // needs the separate test to be refused.
        return here("invalid escape");
      }
    }
  }

  Node n_;
  std::string_view t_;
  // Offset of the next unread byte; each step that advances it first checks what is left.
  std::size_t i_;
};

// A skipped member value must be well-formed.
Fault skip_value(Node n, const Member& m) {
  if (m.value.complete()) return std::nullopt;
  // Without a colon the member broke off before its value, so there is nothing to scan again and
  // the parse fault is reported.
  if (n.ctx && m.colon) {
    if (Fault f = SkipScan(n, m.value.begin()).run()) return f;
  }
  return syntax(n);
}

// Members are read in text order while the fields may be declared in another. Faults of known
// members, then the parse fault, then missing fields are reported, in that order of precedence.
Fault record_from_object(Node n, const Fields& f) {
  const Value& v = *n.v;
  const auto& fields = f.fields();
  std::vector<bool> seen(fields.size(), false);
  for (const Member& m : v.members()) {
    const auto it =
        std::find_if(fields.begin(), fields.end(), [&](const Fields::Field& fd) { return fd.key == m.key; });
    if (it == fields.end()) {
      if (Fault f = skip_value(n, m)) return f;
      continue;
    }
    const auto idx = static_cast<std::size_t>(it - fields.begin());
    // Tested before the second value is read, so a repeated key is reported even if its value is
    // also wrong. Repeated unknown keys are not noticed.
    if (seen[idx]) return at(n, m.after_key, "duplicate field `" + m.key + "`");
    seen[idx] = true;
    if (Fault fault = it->read(Node{&m.value, n.ctx})) return fault;
  }
  // This has to come before the missing field check: in a text cut short, the absent fields might
  // still have followed.
  if (!v.complete()) return syntax(n);
  for (std::size_t k = 0; k < fields.size(); ++k) {
    // Fields with Need::Default keep whatever their target already held.
    if (seen[k] || fields[k].need == Need::Default) continue;
    if (!fields[k].optional_target) return at(n, v.end(), "missing field `" + fields[k].key + "`");
    fields[k].read(Node{&kNull, nullptr});  // absent optional: none
  }
  return std::nullopt;
}

// Elements are matched to fields by their declared order, so reordering the fields changes what an
// array means.
Fault record_from_array(Node n, const Fields& f) {
  const Value& v = *n.v;
  const auto& items = v.items();
  const auto& fields = f.fields();
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k < items.size()) {
      if (Fault fault = fields[k].read(Node{&items[k], n.ctx})) return fault;
      continue;
    }
    if (!v.complete()) return syntax(n);
    // Unlike the object form, this does not look at optional_target: a short array fails on a
    // Required field even if it is optional. With two required fields, `[1]` to a struct P gives
    // "invalid length 1, expected struct P with 2 elements".
    if (fields[k].need == Need::Required) return invalid_length(n, k, struct_length(f), v.end());
  }
  return end_fixed_seq(n, fields.size());
}

}  // namespace

Fault read_into(Node n, bool& out) {
  if (n.v->complete() && n.v->kind() == Kind::Bool) {
    out = n.v->as_bool();
    return std::nullopt;
  }
  return wrong_type(n, "a boolean");
}

Fault read_into(Node n, std::string& out) {
  if (n.v->complete() && n.v->kind() == Kind::String) {
    out = n.v->as_string();
    return std::nullopt;
  }
  return wrong_type(n, "a string");
}

Fault read_into(Node n, std::uint8_t& out) { return read_integer(n, out, "u8"); }
Fault read_into(Node n, std::uint16_t& out) { return read_integer(n, out, "u16"); }
Fault read_into(Node n, std::uint32_t& out) { return read_integer(n, out, "u32"); }
Fault read_into(Node n, std::uint64_t& out) { return read_integer(n, out, "u64"); }
Fault read_into(Node n, std::int8_t& out) { return read_integer(n, out, "i8"); }
Fault read_into(Node n, std::int16_t& out) { return read_integer(n, out, "i16"); }
Fault read_into(Node n, std::int32_t& out) { return read_integer(n, out, "i32"); }
Fault read_into(Node n, std::int64_t& out) { return read_integer(n, out, "i64"); }
Fault read_into(Node n, float& out) { return read_float(n, out, "f32"); }
Fault read_into(Node n, double& out) { return read_float(n, out, "f64"); }

Fault read_into(Node n, Value& out) {
  // An unfinished value must not be copied out, because the caller could no longer tell it from a
  // complete one.
  if (!n.v->complete()) return syntax(n);
  out = *n.v;
  return std::nullopt;
}

Fault read_into(Node n, Variant& out) {
  std::string word;
  // A value that is not a string fails here with "expected a string", before any word is compared.
  if (Fault f = read_into(n, word)) return f;
  if (std::find(out.words.begin(), out.words.end(), word) != out.words.end()) {
    *out.target = std::move(word);
    return std::nullopt;
  }
  // With the words `a` and `b`, reading "c" gives "unknown variant `c`, expected `a` or `b`". The
  // target is untouched.
  std::string msg = "unknown variant `" + word + "`, ";
  const auto& w = out.words;
  if (w.empty()) {
    msg += "there are no variants";
  } else if (w.size() == 1) {
    msg += "expected `" + std::string(w[0]) + "`";
  } else if (w.size() == 2) {
    msg += "expected `" + std::string(w[0]) + "` or `" + std::string(w[1]) + "`";
  } else {
    msg += "expected one of ";
    for (std::size_t k = 0; k < w.size(); ++k) {
      if (k) msg += ", ";
      msg += "`" + std::string(w[k]) + "`";
    }
  }
  return at(n, n.v->end(), std::move(msg));
}

// is_null is set even when a fault is returned, as for a null cut short, so test the fault first.
Fault check_null(Node n, bool& is_null) {
  is_null = n.v->kind() == Kind::Null;
  if (is_null && !n.v->complete()) return syntax(n);
  return std::nullopt;
}

Fault read_seq(Node n, std::string_view expected, std::size_t exact,
               const std::function<Fault(Node, std::size_t)>& each) {
  const Value& v = *n.v;
  if (v.kind() != Kind::Array) return wrong_type(n, expected);
  const auto& items = v.items();
  // The largest size_t stands for any length. Each element is handed over before completeness is
  // checked, so a bad element wins over a later syntax fault and earlier ones may already be
  // stored.
  if (exact == static_cast<std::size_t>(-1)) {
    for (std::size_t k = 0; k < items.size(); ++k)
      if (Fault f = each(Node{&items[k], n.ctx}, k)) return f;
    if (!v.complete()) return syntax(n);
    return std::nullopt;
  }
  for (std::size_t k = 0; k < exact; ++k) {
    if (k < items.size()) {
      if (Fault f = each(Node{&items[k], n.ctx}, k)) return f;
      continue;
    }
    if (!v.complete()) return syntax(n);
    // Here k equals the number of elements present: `[1,2]` with three wanted reports length 2, at
    // the end of the array.
    return invalid_length(n, k, expected, v.end());
  }
  return end_fixed_seq(n, exact);
}

Fault read_record(Node n, const Fields& f) {
  const Value& v = *n.v;
  if (v.kind() == Kind::Object) return record_from_object(n, f);
  if (v.kind() == Kind::Array) return record_from_array(n, f);
  return wrong_type(n, "struct " + f.name());
}

Fault read_text_root(std::string_view text, const std::function<Fault(Node)>& read) {
  // The context and the root live for this call alone, and every Node points at them, so `read`
  // must not keep a Node.
  Ctx ctx{text, std::nullopt};
  const Value root = parse_partial(text, ctx.syntax);
  // The typed fault goes first because the parser may have stopped further on in the text than the
  // place where the types went wrong.
  if (Fault f = read(Node{&root, &ctx})) return f;
  return ctx.syntax;  // trailing characters after a well-read value
}

}  // namespace detail

}  // namespace tb::json
