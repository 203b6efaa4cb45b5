// Results and opening pictures: drop_result, open_image, open_bytes, open_temp, open_drop, copy_image.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "ipc/body.h"
#include "runtime/codec_bridge.h"
#include "commands/commands.h"
#include "runtime/files.h"
#include "runtime/results.h"

namespace tb::commands {

using runtime::decode_picture;
using runtime::Decoded;
using runtime::drop_result;
using runtime::FileBytes;
using runtime::keep_result;
using runtime::lies_inside;
using runtime::read_picture_file;
using runtime::to_json;

using ipc::BodyBytes;
using ipc::Call;
using ipc::KnownFolder;
using ipc::picture_bytes_from_body;
using ipc::Reply;

namespace {

Reply keep_decoded(const Call& c, std::string_view bytes, const std::string& source) {
  Decoded d = decode_picture(bytes);
  if (!d.picture) return Reply::error(std::move(d.error));
  return Reply::json(to_json(keep_result(c.env, std::move(*d.picture), source)));
}

}  // namespace

Reply cmd_drop_result(const Call& c) {
  uint32_t id = 0;
  if (auto f = c.required("id", id)) return *f;
  drop_result(c.env, id);
  return Reply::null();
}

Reply cmd_open_image(const Call& c) {
  std::string path;
  if (auto f = c.required("path", path)) return *f;
  FileBytes file = read_picture_file(path);
  if (!file.error.empty()) return Reply::error("could not open " + path + ": " + file.error);
  return keep_decoded(c, file.bytes, "file");
}

Reply cmd_open_bytes(const Call& c) {
  BodyBytes body = picture_bytes_from_body(c);
  if (!body.error.empty()) return Reply::error(std::move(body.error));
  return keep_decoded(c, std::string_view(reinterpret_cast<const char*>(body.bytes.data()), body.bytes.size()), "file");
}

// The page hands over a file it was given to open once. Only files inside the program's
// own temporary folder are deleted after reading: any other path is a file of the user's.
Reply cmd_open_temp(const Call& c) {
  std::string path;
  std::optional<std::string> source;
  if (auto f = c.required("path", path)) return *f;
  if (auto f = c.optional("source", source)) return *f;
  FileBytes file = read_picture_file(path);
  if (!file.error.empty()) return Reply::error("could not open the picture: " + file.error);
  const std::optional<std::filesystem::path> temp = c.env.shell.known_folder(KnownFolder::Temp);
  if (temp && lies_inside(path, *temp)) {
    std::error_code ec;
    std::filesystem::remove(path, ec);  // gone even when decoding fails; a failure is ignored
  }
  return keep_decoded(c, file.bytes, source ? *source : "file");
}

// A picture dropped on the main window that the shell kept (data, or a web address it fetches
// now): the page names it by the id the drop's event gave it.
Reply cmd_open_drop(const Call& c) {
  uint64_t id = 0;
  if (auto f = c.required("id", id)) return *f;
  ipc::Shell::Dropped d = c.env.shell.take_drop(id);
  if (!d.error.empty()) return Reply::error(std::move(d.error));
  return keep_decoded(c, d.bytes, "file");
}

Reply cmd_copy_image(const Call& c) {
  BodyBytes body = picture_bytes_from_body(c);
  if (!body.error.empty()) return Reply::error(std::move(body.error));
  Decoded d = decode_picture(std::string_view(reinterpret_cast<const char*>(body.bytes.data()), body.bytes.size()));
  if (!d.picture) {
    // The decoder's own words, as the page shows them after its "Could not copy: ".
    constexpr std::string_view prefix = "could not read the picture: ";
    if (d.error.starts_with(prefix)) d.error.erase(0, prefix.size());
    return Reply::error(std::move(d.error));
  }
  std::string error = c.env.shell.set_clipboard_image(*d.picture);
  if (!error.empty()) return Reply::error(std::move(error));
  return Reply::null();
}

}  // namespace tb::commands
