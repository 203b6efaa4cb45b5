// JSON for the whole back end: a strict UTF-8 reader that knows line and column,
// typed record reading with the usual strict-reader error texts, and a writer.
//
// Error vocabulary (texts are fixed; consumers compare them):
//   "missing field `k`", "duplicate field `k`", "unknown variant `v`, expected ...",
//   "invalid type: <found>, expected <expected>", "invalid value: <found>, expected <expected>",
//   "invalid length <n>, expected <what>", "trailing characters", "trailing comma",
//   "expected value", "expected ident", "expected `:`", "expected `,` or `]`", "expected `,` or `}`",
//   "key must be a string", "EOF while parsing a value|a string|a list|an object",
//   "invalid number", "number out of range", "invalid escape", "invalid unicode code point",
//   "control character (\u0000-\u001F) found while parsing a string", "recursion limit exceeded".
// Found values print as: integer `5`, floating point `1.5`, string "x", boolean `true`, null,
// sequence, map. Expected kinds: u8 u16 u32 u64 i8 i16 i32 i64 f32 f64, a string, a boolean,
// a sequence, an array of length N, struct Name.
//
// Text read with read_text() reports where reading stopped (" at line L column C", column = bytes
// consumed on that line, line 1 column 0 for an empty text). The first fault in reading order wins,
// as with a streaming reader: a wrong member type is reported even if the text is cut short later.
// Values read with read_value() (command arguments parsed beforehand) carry no position.
// Members that name no field are skipped but must be well-formed; as everywhere, nesting is
// limited to kMaxDepth and numbers must fit a double ("number out of range"), also when skipped.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tb::json {

// Containers nested this deep are refused ("recursion limit exceeded"): the reader recurses
// once per level, and no file or argument of ours comes close.
inline constexpr int kMaxDepth = 128;
// Source offsets are kept as 32 bits to keep values small (a byte array of a picture sent as
// JSON has one value per byte); longer texts are refused.
inline constexpr std::size_t kMaxTextBytes = 0xFFFF'FFF0u;

// ---------------------------------------------------------------- errors

struct Error {
  std::string message;     // the text without position
  std::size_t line = 0;    // 1-based; 0 when the fault has no place in a text
  std::size_t column = 0;  // bytes consumed on that line

  // message, plus " at line L column C" when there is a position.
  std::string text() const;
  bool operator==(const Error&) const = default;
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// ---------------------------------------------------------------- values

// Numbers keep the form they were written in: integers that fit u64 are UInt, negative integers
// that fit i64 are Int, everything else (fraction, exponent, -0, out of integer range) is Float.
enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

struct Member;

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // Constructors are defined below, once Member is complete.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T n);
  Value(double d);
  Value(const char* s);
  Value(std::string_view s);
  Value(std::string s);
  Value(Array items);

  // A generic object: written with keys in ascending byte order (a key given twice: last wins).
  static Value object(Object members);
  // A record: written with its members in the order given.
  static Value record(Object members);

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_number() const { return kind() == Kind::UInt || kind() == Kind::Int || kind() == Kind::Float; }

  // Accessors require the matching kind (std::bad_variant_access otherwise).
  bool as_bool() const;
  std::uint64_t as_uint() const;
  std::int64_t as_int() const;
  double as_double() const;  // any number
  const std::string& as_string() const;
  const Array& items() const;
  Array& items();
  const Object& members() const;
  Object& members();

  // The member named key (the last one when a key was given twice, as a map would keep it);
  // nullptr when absent or when this is not an object.
  const Value* find(std::string_view key) const;

  bool keeps_order() const { return keeps_order_; }

  // Equality of content (kind and value; member order and duplicates count, source offsets do not).
  bool operator==(const Value& o) const;

  // Where the value stood in the text it was parsed from (byte offsets; [begin, end) covers the
  // token or the brackets). complete() is false on the path to a syntax fault, for read_text().
  std::uint32_t begin() const { return begin_; }
  std::uint32_t end() const { return end_; }
  bool complete() const { return complete_; }

 private:
  friend struct Parser;
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
  std::uint32_t begin_ = 0;
  std::uint32_t end_ = 0;
  bool complete_ = true;
  bool keeps_order_ = false;
};

struct Member {
  std::string key;
  Value value;
  std::uint32_t after_key = 0;  // offset after the key and the blanks that follow it
  bool colon = true;            // false when the text broke off before the colon
  Member() = default;
  Member(std::string k, Value v) : key(std::move(k)), value(std::move(v)) {}
  bool operator==(const Member& o) const { return key == o.key && value == o.value; }
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
template <std::integral T>
requires(!std::same_as<T, bool>) Value::Value(T n) {
  if constexpr (std::is_signed_v<T>) {
    if (n < 0) {
      data_ = static_cast<std::int64_t>(n);
      return;
    }
  }
  data_ = static_cast<std::uint64_t>(n);
}
inline Value::Value(double d) : data_(d) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(Array items) : data_(std::move(items)) {}
inline Kind Value::kind() const { return static_cast<Kind>(data_.index()); }
inline bool Value::as_bool() const { return std::get<bool>(data_); }
inline std::uint64_t Value::as_uint() const { return std::get<std::uint64_t>(data_); }
inline std::int64_t Value::as_int() const { return std::get<std::int64_t>(data_); }
inline const std::string& Value::as_string() const { return std::get<std::string>(data_); }
inline const Value::Array& Value::items() const { return std::get<Array>(data_); }
inline Value::Array& Value::items() { return std::get<Array>(data_); }
inline const Value::Object& Value::members() const { return std::get<Object>(data_); }
inline Value::Object& Value::members() { return std::get<Object>(data_); }

// How a found value is named in error texts: integer `5`, floating point `1.5`, string "x",
// boolean `true`, null, sequence, map.
std::string describe(const Value& v);

// ---------------------------------------------------------------- parsing

// True when s is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view s);

// Parses exactly one JSON value, blanks (space, tab, LF, CR) allowed around it.
Result<Value> parse(std::string_view text);

// ---------------------------------------------------------------- writing

enum class Style {
  Compact,  // no whitespace between tokens
  Pretty,   // two spaces per level, one member or element per line, ": " after keys,
            // empty containers as [] and {}; no line break after the last bracket
};

std::string write(const Value& v, Style style = Style::Compact);
// Appends s as a JSON string: quote, backslash and controls escaped (\b \f \n \r \t, else \u00xx),
// everything else as it is.
void write_string(std::string& out, std::string_view s);

// Shortest text that reads back as the same number, always with a point and a digit after it;
// exponent form when the magnitude is below 1e-4 (and not 0) or at least 1e16:
// 0.0, 2.5, 17.843, 3e-5, 1e16, -1.5e-7. Infinities as inf/-inf, NaN as NaN.
std::string format_f32(float v);
std::string format_f64(double v);

// ---------------------------------------------------------------- typed reading

// How a record field behaves when its key (object form) or element (array form) is absent.
enum class Need {
  Required,  // object form: "missing field `k`", except std::optional targets (absent = none);
             // array form: "invalid length <i>, expected struct Name with N elements"
  Default,   // the target keeps the value it had (set defaults before reading)
};

class Fields;

namespace detail {
struct Ctx;
struct Node {
  const Value* v;
  const Ctx* ctx;  // nullptr: read from a value, no positions
};
using Fault = std::optional<Error>;
template <class F>
inline constexpr bool is_optional = false;
template <class F>
inline constexpr bool is_optional<std::optional<F>> = true;
}  // namespace detail

// A record type opts in with a free function found by argument-dependent lookup:
//   json::Fields json_record(Rect& r) {
//     return json::Fields("Rect").req("x", r.x).req("y", r.y).req("w", r.w).req("h", r.h);
//   }
// Fields are listed in declared order: that order is the array form and the order in which
// missing fields are named. Unknown keys are skipped; a key given twice fails.
template <class T>
concept Record = requires(T& t) {
  { json_record(t) } -> std::same_as<Fields>;
};

// A text field restricted to a list of words ("unknown variant `x`, expected one of ...").
struct Variant {
  std::string* target;
  std::vector<std::string_view> words;
};

namespace detail {
Fault read_into(Node n, bool& out);
Fault read_into(Node n, std::string& out);
Fault read_into(Node n, std::uint8_t& out);
Fault read_into(Node n, std::uint16_t& out);
Fault read_into(Node n, std::uint32_t& out);
Fault read_into(Node n, std::uint64_t& out);
Fault read_into(Node n, std::int8_t& out);
Fault read_into(Node n, std::int16_t& out);
Fault read_into(Node n, std::int32_t& out);
Fault read_into(Node n, std::int64_t& out);
Fault read_into(Node n, float& out);
Fault read_into(Node n, double& out);
Fault read_into(Node n, Value& out);
Fault read_into(Node n, Variant& out);
Fault read_record(Node n, const Fields& f);

// null (or absent) gives true; an unfinished null gives the syntax fault.
Fault check_null(Node n, bool& is_null);
// Walks a sequence: `exact` elements wanted (or any number when exact is npos); `each` reads
// element i. Handles the type check, short and long arrays and unfinished text.
Fault read_seq(Node n, std::string_view expected, std::size_t exact,
               const std::function<Fault(Node, std::size_t)>& each);

template <class T>
Fault read_into(Node n, std::optional<T>& out);
template <class T>
Fault read_into(Node n, std::vector<T>& out);
template <class T, std::size_t N>
Fault read_into(Node n, std::array<T, N>& out);
template <Record T>
Fault read_into(Node n, T& out);
}  // namespace detail

class Fields {
 public:
  explicit Fields(std::string name) : name_(std::move(name)) {}

  template <class F>
  Fields& req(std::string key, F& target) {
    return add(std::move(key), Need::Required, target);
  }
  template <class F>
  Fields& opt(std::string key, F& target) {
    return add(std::move(key), Need::Default, target);
  }
  // Variant targets are passed by value (they hold the pointer).
  Fields& req(std::string key, Variant v) { return add_variant(std::move(key), Need::Required, std::move(v)); }
  Fields& opt(std::string key, Variant v) { return add_variant(std::move(key), Need::Default, std::move(v)); }

  struct Field {
    std::string key;
    Need need;
    bool optional_target;  // std::optional<...>: absent from an object means none
    std::function<detail::Fault(detail::Node)> read;
  };
  const std::string& name() const { return name_; }
  const std::vector<Field>& fields() const { return fields_; }

 private:
  template <class F>
  Fields& add(std::string key, Need need, F& target) {
    F* p = &target;
    fields_.push_back(
        {std::move(key), need, detail::is_optional<F>, [p](detail::Node n) { return detail::read_into(n, *p); }});
    return *this;
  }
  Fields& add_variant(std::string key, Need need, Variant v) {
    fields_.push_back(
        {std::move(key), need, false, [v = std::move(v)](detail::Node n) mutable { return detail::read_into(n, v); }});
    return *this;
  }

  std::string name_;
  std::vector<Field> fields_;
};

namespace detail {
template <class T>
Fault read_into(Node n, std::optional<T>& out) {
  bool null = false;
  if (Fault f = check_null(n, null)) return f;
  if (null) {
    out.reset();
    return std::nullopt;
  }
  T value{};
  if (Fault f = read_into(n, value)) return f;
  out = std::move(value);
  return std::nullopt;
}

template <class T>
Fault read_into(Node n, std::vector<T>& out) {
  std::vector<T> got;
  Fault f = read_seq(n, "a sequence", static_cast<std::size_t>(-1), [&](Node e, std::size_t) {
    T value{};
    Fault ef = read_into(e, value);
    if (!ef) got.push_back(std::move(value));
    return ef;
  });
  if (!f) out = std::move(got);
  return f;
}

template <class T, std::size_t N>
Fault read_into(Node n, std::array<T, N>& out) {
  std::array<T, N> got{};
  std::string expected = "an array of length " + std::to_string(N);
  Fault f = read_seq(n, expected, N, [&](Node e, std::size_t i) { return read_into(e, got[i]); });
  if (!f) out = got;
  return f;
}

template <Record T>
Fault read_into(Node n, T& out) {
  T value = out;  // a failed read leaves the target as it was
  Fault f = read_record(n, json_record(value));
  if (!f) out = std::move(value);
  return f;
}

Fault read_text_root(std::string_view text, const std::function<Fault(Node)>& read);
}  // namespace detail

// Reads one JSON text into T (a Record, or any readable type: bool, integers, float, double,
// std::string, std::optional, std::vector, std::array, Value). T starts default-constructed,
// so default member initialisers are the defaults of Need::Default fields.
template <class T>
Result<T> read_text(std::string_view text) {
  T out{};
  detail::Fault f = detail::read_text_root(text, [&](detail::Node n) { return detail::read_into(n, out); });
  if (f) return *f;
  return out;
}

// Reads an already parsed value into T; faults carry no position.
template <class T>
Result<T> read_value(const Value& v) {
  T out{};
  if (detail::Fault f = detail::read_into(detail::Node{&v, nullptr}, out)) return *f;
  return out;
}

// As read_value, into an existing target (kept unchanged on failure for records).
template <class T>
std::optional<Error> read_value_into(const Value& v, T& out) {
  return detail::read_into(detail::Node{&v, nullptr}, out);
}

}  // namespace tb::json
