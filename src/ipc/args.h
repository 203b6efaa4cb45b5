// Reading a command's keyed arguments, and the records nested in them (Rect, ScrollCfg).
// Failures use one form: "invalid args `<key>` for command `<command>`: <reason>".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state/state.h"
#include "ipc/env.h"
#include "ipc/reply.h"
#include "ipc/request.h"
#include "json/json.h"

namespace tb::state {
// Object form {"x","y","w","h"} (all required) or an array of exactly four integers.
json::Fields json_record(Rect& r);
// Object form (only "auto" required) or an array of 1 to 9 elements in declared order.
json::Fields json_record(ScrollCfg& c);
}  // namespace tb::state

namespace tb::ipc {

std::string arg_failure(std::string_view command, std::string_view key, std::string_view reason);

// One command call: the request, its parsed arguments and the application handle.
class Call {
 public:
  // args is the parsed JSON arguments, or null for a raw body.
  Call(Env& env, const Request& request, const json::Value* args) : env(env), request(request), args_(args) {}

  Env& env;
  const Request& request;
  const json::Value* args() const { return args_; }
  const std::string& command() const { return request.command; }
  const std::string& window() const { return request.window; }

  // A required argument: absent fails with the missing-key text.
  template <class T>
  std::optional<Reply> required(std::string_view key, T& out) const {
    const json::Value* v = nullptr;
    if (std::optional<Reply> f = lookup(key, &v)) return f;
    if (!v) return Reply::error(arg_failure(command(), key, missing(key)));
    return read(key, *v, out);
  }

  // An optional argument: absent or null is none.
  template <class T>
  std::optional<Reply> optional(std::string_view key, std::optional<T>& out) const {
    const json::Value* v = nullptr;
    if (std::optional<Reply> f = lookup(key, &v)) return f;
    out.reset();
    if (!v) return std::nullopt;
    return read(key, *v, out);
  }

 private:
  std::optional<Reply> lookup(std::string_view key, const json::Value** v) const;
  std::string missing(std::string_view key) const;
  template <class T>
  std::optional<Reply> read(std::string_view key, const json::Value& v, T& out) const {
    if (std::optional<json::Error> e = json::read_value_into(v, out))
      return Reply::error(arg_failure(command(), key, e->text()));
    return std::nullopt;
  }

  const json::Value* args_;
};

}  // namespace tb::ipc
