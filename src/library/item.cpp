/*
 * Turns item records into JSON and back, and reads and rewrites them in their item folders. The
 * texts and the list entry are built from one member list in record_value, while reading goes
 * through json_record and parse_item. Failures travel as message strings, empty for success. No
 * item lock is taken here, so a caller that reads, changes and rewrites a record must hold it
 * across all three steps.
 */
#include "library/item.h"

#include "runtime/library_paths.h"

namespace tb::library {

// The reader fills the item through these references. "writing" has to be optional because
// record_value leaves it out when false. A new member must be added both here and there, or it is
// lost on the next rewrite.
json::Fields json_record(Item& it) {
  return json::Fields("Item")
      .req("id", it.id)
      .opt("name", it.name)
      .req("source", it.source)
      .req("created", it.created)
      .req("modified", it.modified)
      .req("w", it.w)
      .req("h", it.h)
      .opt("tags", it.tags)
      .opt("edited", it.edited)
      .opt("inProgress", it.in_progress)
      .opt("deleted", it.deleted)
      .opt("writing", it.writing);
}

namespace {

json::Value record_value(const Item& it) {
  json::Value::Array tags;
  for (const std::string& t : it.tags) tags.push_back(json::Value(std::string_view(t)));
  json::Value::Object m;
  // Eleven members are always added; "writing" may be the twelfth.
  m.reserve(12);
  auto add = [&m](const char* key, json::Value v) { m.push_back(json::Member(key, std::move(v))); };
  add("id", json::Value(std::string_view(it.id)));
  add("name", json::Value(std::string_view(it.name)));
  add("source", json::Value(std::string_view(it.source)));
  add("created", json::Value(it.created));
  add("modified", json::Value(it.modified));
  add("w", json::Value(it.w));
  add("h", json::Value(it.h));
  add("tags", json::Value(std::move(tags)));
  add("edited", json::Value(it.edited));
  add("inProgress", json::Value(it.in_progress));
  add("deleted", it.deleted ? json::Value(*it.deleted) : json::Value(nullptr));
  if (it.writing) add("writing", json::Value(true));
  return json::Value::record(std::move(m));
}

}  // namespace

std::string item_file_text(const Item& item) { return json::write(record_value(item), json::Style::Pretty); }

std::string item_to_json(const Item& item) { return json::write(record_value(item)); }

json::Value item_list_value(const Item& item) {
  json::Value v = record_value(item);
  return json::Value::object(std::move(v.members()));
}

// With no dot or slash allowed, an id such as ".." or "a/b" can never lead out of "items".
bool valid_item_id(std::string_view id) {
  if (id.empty() || id.size() > runtime::kMaxItemIdLength) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

ItemRead parse_item(std::string_view text) {
  ItemRead out;
  if (!json::valid_utf8(text)) {
    out.error = "stream did not contain valid UTF-8";
    return out;
  }
  json::Result<Item> r = json::read_text<Item>(text);
  if (!r)
    out.error = r.error().text();
  else
    out.item = std::move(*r);
  return out;
}

ItemRead read_item(const Path& root, std::string_view id) {
  ItemRead out;
  const runtime::ItemDir dir = runtime::item_dir(root, id);
  if (!dir.error.empty()) {
    out.error = dir.error;
    return out;
  }
  std::optional<std::string> text = read_item_file(dir.path / "item.json", &out.error);
  if (!text) return out;
  // Replaces the whole result, so a parse failure arrives here as out.error with a default item.
  out = parse_item(*text);
  // The folder names the item: a record copied from another folder (or edited by hand)
  // must never send a command to the folder it names.
  if (out.ok()) out.item.id = std::string(id);
  return out;
}

std::string write_item(const Path& root, std::string_view folder, const Item& item) {
  // Both are checked because they may differ: folder becomes part of the path, while item.id goes
  // into the text.
  if (!valid_item_id(item.id) || !valid_item_id(folder)) return "unknown picture";
  return write_atomic(root / "items" / std::string(folder) / "item.json", item_file_text(item));
}

}  // namespace tb::library
