// Library and export commands: arguments read here, bodies in their subsystems.
#include "ipc/body.h"
#include "commands/commands.h"

namespace tb::commands {

using ipc::Call;
using ipc::Meta;
using ipc::Reply;
using ipc::request_meta;

// Arguments are read in order and the first failure is returned at once, so a call missing both is
// answered about "ids" and lib_bin never runs on half-read arguments.
Reply cmd_lib_bin(const Call& c) {
  std::vector<std::string> ids;
  std::string action;
  if (auto f = c.required("ids", ids)) return *f;
  if (auto f = c.required("action", action)) return *f;
  return c.env.library.lib_bin(c.env, ids, action);
}

Reply cmd_lib_list(const Call& c) { return c.env.library.lib_list(c.env); }

// "original" is handed on as an optional, so lib_open can tell unset from false.
Reply cmd_lib_open(const Call& c) {
  std::string id;
  std::optional<bool> original;
  if (auto f = c.required("id", id)) return *f;
  if (auto f = c.optional("original", original)) return *f;
  return c.env.library.lib_open(c.env, id, original);
}

Reply cmd_lib_inbox(const Call& c) { return c.env.library.lib_inbox(c.env); }

// name and tags stay optional all the way: an unset one differs from an empty string or an empty
// list. They are moved because nothing here reads them afterwards.
Reply cmd_lib_update(const Call& c) {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> tags;
  if (auto f = c.required("id", id)) return *f;
  if (auto f = c.optional("name", name)) return *f;
  if (auto f = c.optional("tags", tags)) return *f;
  return c.env.library.lib_update(c.env, id, std::move(name), std::move(tags));
}

Reply cmd_lib_export(const Call& c) {
  std::vector<std::string> ids;
  std::string folder;
  if (auto f = c.required("ids", ids)) return *f;
  if (auto f = c.required("folder", folder)) return *f;
  return c.env.library.lib_export(c.env, ids, folder);
}

Reply cmd_lib_auto_import(const Call& c) {
  std::optional<bool> on;
  if (auto f = c.optional("on", on)) return *f;
  return c.env.library.lib_auto_import(c.env, on);
}

// request_meta reports failure as text in meta.error, not as a ready reply, so it is wrapped here
// before meta.text is used. The call itself goes along too, which gives the library access to the
// request.
Reply cmd_lib_save_edited(const Call& c) {
  Meta meta = request_meta(c);
  if (!meta.error.empty()) return Reply::error(std::move(meta.error));
  return c.env.library.lib_save_edited(c.env, meta.text, c);
}

Reply cmd_lib_save_project(const Call& c) {
  Meta meta = request_meta(c);
  if (!meta.error.empty()) return Reply::error(std::move(meta.error));
  return c.env.library.lib_save_project(c.env, meta.text, c);
}

// Same steps as the two save commands, but handed to env.exporter, not to the library.
Reply cmd_export_image(const Call& c) {
  Meta meta = request_meta(c);
  if (!meta.error.empty()) return Reply::error(std::move(meta.error));
  return c.env.exporter.export_image(c.env, meta.text, c);
}

}  // namespace tb::commands
