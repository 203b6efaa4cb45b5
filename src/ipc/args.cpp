/*
 * Binds the nested records to their JSON keys and builds the failure texts for Call, whose
 * templates first look a key up and then read its value.
 */
#include "ipc/args.h"

namespace tb::state {

json::Fields json_record(Rect& r) {
  return json::Fields("Rect").req("x", r.x).req("y", r.y).req("w", r.w).req("h", r.h);
}

json::Fields json_record(ScrollCfg& c) {
  // The order is part of the format, since the array form is read by position: a new field belongs
  // at the end.
  return json::Fields("ScrollCfg")
      .req("auto", c.auto_scroll)
      .opt("up", c.up)
      .opt("down", c.down)
      .opt("left", c.left)
      .opt("right", c.right)
      .opt("settleMs", c.settle_ms)
      .opt("stepFraction", c.step_fraction)
      .opt("maxSide", c.max_side)
      .opt("gridsOutput", c.grids_output);
}

}  // namespace tb::state

namespace tb::ipc {

std::string arg_failure(std::string_view command, std::string_view key, std::string_view reason) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += reason;
  return s;
}

std::optional<Reply> Call::lookup(std::string_view key, const json::Value** v) const {
  if (!args_) {
    // The reason names command and key again inside the text that arg_failure adds, as missing()
    // does.
    std::string reason = "command " + command() + " expected a value for key " + std::string(key) +
                         " but the IPC call used a bytes payload";
    return Reply::error(arg_failure(command(), key, reason));
  }
  *v = args_->find(key);  // null also when the arguments are not an object
  return std::nullopt;
}

std::string Call::missing(std::string_view key) const {
  return "command " + command() + " missing required key " + std::string(key);
}

}  // namespace tb::ipc
