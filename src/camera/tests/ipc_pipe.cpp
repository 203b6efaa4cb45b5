// The program's command surface with the real camera service on stdin and stdout, for the
// browser tests that drive the camera view in Chromium against the real back end.
//
// Request: "<command> <json|bytes|zcap> <length>\n" and that many bytes (the arguments' JSON
// text, a raw picture body, or a zcap path). Answer: "<status> <length>\n" and the bytes:
// 200 and the JSON text, 400 and the message, or for zcap the scheme's status and body.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "camera/service.h"
#include "fake_shell.h"
#include "commands/dispatcher.h"
#include "runtime/zcap.h"

using namespace tb;

int main() {
  ipc::testing::TempDir tmp;
  ipc::testing::FakeShell shell;
  shell.folders[ipc::KnownFolder::Temp] = tmp.path / "temp";
  shell.folders[ipc::KnownFolder::Pictures] = tmp.path / "Pictures";
  std::filesystem::create_directories(tmp.path / "temp");
  state::AppState state;
  camera::Service camera;
  ipc::Services services;
  services.camera = &camera;
  commands::Dispatcher dispatcher(state, shell, services, 2);
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream head(line);
    std::string command, kind;
    size_t len = 0;
    if (!(head >> command >> kind >> len)) return 2;
    std::string body(len, '\0');
    if (len && !std::cin.read(body.data(), std::streamsize(len))) return 2;
    int status = 200;
    std::string out;
    if (kind == "zcap") {
      runtime::SchemeResponse r = runtime::serve_picture(dispatcher.env(), body);
      status = r.status;
      out = std::move(r.body);
    } else {
      ipc::Request req;
      req.command = command;
      req.window = "main";
      req.body_kind = kind == "bytes" ? ipc::Request::BodyKind::Bytes : ipc::Request::BodyKind::Json;
      req.body = std::move(body);
      ipc::Reply r = dispatcher.call(std::move(req));
      status = r.kind == ipc::Reply::Kind::Json ? 200 : r.kind == ipc::Reply::Kind::Error ? 400 : 404;
      out = std::move(r.text);
    }
    std::cout << status << ' ' << out.size() << '\n';
    std::cout.write(out.data(), std::streamsize(out.size()));
    std::cout.flush();
  }
  return 0;
}
