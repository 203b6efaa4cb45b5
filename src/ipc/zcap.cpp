/*
 * Answers every picture request with 404 and maps any URI to "/".
 */
#include "ipc/zcap.h"

namespace tb::ipc {

SchemeResponse serve_picture(Env&, std::string_view) {
  return SchemeResponse{404, {{"Access-Control-Allow-Origin", "*"}}, {}};
}

std::string zcap_path(std::string_view uri) {
  (void)uri;
  return "/";
}

}  // namespace tb::ipc
