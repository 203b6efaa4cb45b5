// The zcap picture scheme: the frozen screen (/shot), results (/result/<id>) and
// library pictures (/lib/<id>/thumb|edited|original). Any other path is 404.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ipc/env.h"
#include "ipc/request.h"
#include "stitch2d/picture.h"

namespace tb::runtime {

struct SchemeResponse {
  int status = 404;
  std::vector<ipc::Header> headers;  // in the order they must be sent
  std::string body;
};

// Answers one request; path is the request address's path, not percent-decoded
// (a query, if the caller left one on, is ignored). Safe to call on any thread;
// the shell runs each request on a thread of its own.
SchemeResponse serve_picture(ipc::Env& env, std::string_view path);

// The picture behind a path, for the shell's pixel pipe, which hands pages the pixels as they
// are instead of an encoded file: "/shot" (the frozen screen, once the capture of the asking
// overlay has it) and "/result/<id>". Null for any other path and for a picture not there.
stitch2d::PictureRef picture_at(ipc::Env& env, const std::string& window, std::string_view path);

// The path part of a zcap address ("zcap://localhost/shot?t=1" -> "/shot"); "/" when empty.
std::string zcap_path(std::string_view uri);

}  // namespace tb::runtime
