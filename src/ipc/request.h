// One command request as the shell hands it over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tb::ipc {

struct Header {
  std::string name;
  std::string value;  // the raw bytes of the value
};

struct Request {
  enum class BodyKind {
    Json,   // body is the JSON text of the arguments; an empty text counts as {}
    Bytes,  // body is a raw picture body
  };
  std::string command;
  BodyKind body_kind = BodyKind::Json;
  std::string body;
  std::vector<Header> headers;
  std::string window;  // label of the calling window: "main", "mini", "overlay-<n>", "bar-<n>"
};

// The value of the first header of that name (names compare case-insensitively), or none.
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name);

}  // namespace tb::ipc
