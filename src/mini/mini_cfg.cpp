/*
 * Converts the settings record to and from JSON and keeps it in a file. Parsing picks the object
 * or array reader by the kind of the root value, and a refusal in either gives the complete
 * defaults, never a half-filled record. In MiniStore, load, save and update take the mutex and
 * then call the _locked helpers, which rely on it being held.
 */
#include "mini/mini_cfg.h"

#include <limits>
#include <set>
#include <span>
#include <system_error>

#include "codec/files.h"
#include "json/json.h"

namespace tb::mini {

namespace {

// Null is a valid value and gives an empty optional, so refusal is reported separately: ok goes
// false and is never set back to true here, which lets a caller read several values and test it
// once. 2147483648 is refused, being one above the largest int32_t.
std::optional<int32_t> read_i32(const json::Value& v, bool& ok) {
  if (v.is_null()) return std::nullopt;
  if (v.kind() == json::Kind::UInt && v.as_uint() <= uint64_t(std::numeric_limits<int32_t>::max()))
    return int32_t(v.as_uint());
  if (v.kind() == json::Kind::Int && v.as_int() >= std::numeric_limits<int32_t>::min() &&
      v.as_int() <= std::numeric_limits<int32_t>::max())
    return int32_t(v.as_int());
  ok = false;
  return std::nullopt;
}

bool read_bool(const json::Value& v, bool& out) {
  if (v.kind() != json::Kind::Bool) return false;
  out = v.as_bool();
  return true;
}

std::optional<MiniCfg> from_object(const json::Value& v) {
  MiniCfg c;
  bool has_shown = false, has_start_small = false, ok = true;
  std::set<std::string> seen_keys;
  for (const json::Member& m : v.members()) {
    // Unknown keys are recorded too, so even a repeated key that would otherwise be skipped
    // refuses the object.
    if (!seen_keys.insert(m.key).second) return std::nullopt;  // a key twice
    if (m.key == "shown") {
      has_shown = read_bool(m.value, c.shown);
      if (!has_shown) return std::nullopt;
    } else if (m.key == "startSmall") {
      has_start_small = read_bool(m.value, c.start_small);
      if (!has_start_small) return std::nullopt;
    } else if (m.key == "x") {
      c.x = read_i32(m.value, ok);
    } else if (m.key == "y") {
      c.y = read_i32(m.value, ok);
    } else if (m.key == "seen") {
      if (!read_bool(m.value, c.seen)) return std::nullopt;
    }
    if (!ok) return std::nullopt;
  }
  if (!has_shown || !has_start_small) return std::nullopt;
  return c;
}

std::optional<MiniCfg> from_array(const json::Value& v) {
  const json::Value::Array& a = v.items();
  // The length is checked before any indexing; with four entries, seen keeps its default of false.
  if (a.size() != 4 && a.size() != 5) return std::nullopt;
  MiniCfg c;
  bool ok = true;
  if (!read_bool(a[0], c.shown) || !read_bool(a[1], c.start_small)) return std::nullopt;
  c.x = read_i32(a[2], ok);
  c.y = read_i32(a[3], ok);
  if (!ok) return std::nullopt;
  if (a.size() == 5 && !read_bool(a[4], c.seen)) return std::nullopt;
  return c;
}

std::string num_or_null(const std::optional<int32_t>& v) { return v ? std::to_string(*v) : "null"; }
const char* boolean(bool b) { return b ? "true" : "false"; }

}  // namespace

MiniCfg parse_mini_cfg(std::string_view text) {
  json::Result<json::Value> r = json::parse(text);
  if (!r) return {};
  std::optional<MiniCfg> c;
  if (r->kind() == json::Kind::Object)
    c = from_object(*r);
  else if (r->kind() == json::Kind::Array)
    c = from_array(*r);
  // A root that is a plain number, string, boolean or null gets here with c still empty.
  return c.value_or(MiniCfg{});
}

std::string mini_cfg_file_text(const MiniCfg& c) {
  // Only booleans, integers and null are inserted, so nothing needs escaping, and parse_mini_cfg
  // can read the text back.
  return std::string("{\n  \"shown\": ") + boolean(c.shown) + ",\n  \"startSmall\": " + boolean(c.start_small) +
         ",\n  \"x\": " + num_or_null(c.x) + ",\n  \"y\": " + num_or_null(c.y) + ",\n  \"seen\": " + boolean(c.seen) +
         "\n}";
}

std::string mini_cfg_to_json(const MiniCfg& c) {
  return std::string("{\"shown\":") + boolean(c.shown) + ",\"startSmall\":" + boolean(c.start_small) +
         ",\"x\":" + num_or_null(c.x) + ",\"y\":" + num_or_null(c.y) + ",\"seen\":" + boolean(c.seen) + "}";
}

MiniCfg MiniStore::load_locked() const {
  if (!path_) return {};
  codec::Bytes bytes;
  // read_file answers with a message that is empty on success, so a file that cannot be read gives
  // the defaults.
  if (!codec::read_file(path_->string(), &bytes).empty()) return {};
  return parse_mini_cfg(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void MiniStore::save_locked(const MiniCfg& cfg) {
  if (!path_) return;
  std::error_code ec;
  std::filesystem::create_directories(path_->parent_path(), ec);  // a failure shows in the write
  std::string text = mini_cfg_file_text(cfg);
  (void)codec::write_file_atomic(path_->string(),
                                 std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

MiniCfg MiniStore::load() const {
  std::lock_guard lock(mu_);
  return load_locked();
}

void MiniStore::save(const MiniCfg& cfg) {
  std::lock_guard lock(mu_);
  save_locked(cfg);
}

// change runs with the mutex held, and std::mutex is not recursive, so it must not call load, save
// or update on the same store. The changed record is returned even when there is no path or the
// write failed.
MiniCfg MiniStore::update(const std::function<void(MiniCfg&)>& change) {
  std::lock_guard lock(mu_);
  MiniCfg c = load_locked();
  change(c);
  save_locked(c);
  return c;
}

}  // namespace tb::mini
