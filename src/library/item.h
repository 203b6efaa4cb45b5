// The item record: its file form item.json, its compact answer form, and the only
// reader and writers of item.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "library/store.h"

namespace tb::library {

struct Item {
  std::string id;
  std::string name;
  std::string source;
  uint64_t created = 0;
  uint64_t modified = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  std::vector<std::string> tags;
  bool edited = false;
  bool in_progress = false;
  std::optional<uint64_t> deleted;
  bool writing = false;
  friend bool operator==(const Item&, const Item&) = default;
};

json::Fields json_record(Item& item);

// The exact text of item.json: pretty, members in declared order, "deleted" always,
// "writing" only when true, no line break at the end.
std::string item_file_text(const Item& item);
// The same members as compact JSON: the answer of lib_update and lib_save_edited.
std::string item_to_json(const Item& item);
// The record as a generic object (keys sorted): one entry of lib_list's answer.
json::Value item_list_value(const Item& item);

// True for 1 to 63 ASCII letters, digits and hyphens: a single folder inside "items".
bool valid_item_id(std::string_view id);

struct ItemRead {
  Item item;
  std::string error;
  bool ok() const { return error.empty(); }
};

// The record in <root>/items/<id>/item.json, with <id> as its id whatever the file says;
// item_dir's, the file system's or the strict reader's message otherwise.
ItemRead read_item(const Path& root, std::string_view id);
// Parses item.json's text.
ItemRead parse_item(std::string_view text);

// Rewrites item.json in the existing folder <root>/items/<folder> (the folder the record
// was read from). Never creates the folder: a purge racing this write must not bring back
// a record without its pictures. A record whose own id is no valid id is refused.
std::string write_item(const Path& root, std::string_view folder, const Item& item);

}  // namespace tb::library
