// The answer of one command call.
#pragma once

#include <string>
#include <utility>

namespace tb::ipc {

struct Reply {
  enum class Kind {
    Json,      // text is the JSON of the result ("null" for commands without one)
    Error,     // text is a plain message for the page
    NotFound,  // no command of that name; text is "Command <name> not found"
  };
  Kind kind = Kind::Json;
  std::string text = "null";

  static Reply json(std::string t) { return {Kind::Json, std::move(t)}; }
  static Reply null() { return {Kind::Json, "null"}; }
  static Reply error(std::string t) { return {Kind::Error, std::move(t)}; }
  bool ok() const { return kind == Kind::Json; }
  friend bool operator==(const Reply&, const Reply&) = default;
};

}  // namespace tb::ipc
