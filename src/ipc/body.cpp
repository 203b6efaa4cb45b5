/*
 * Reads the picture bytes and the metadata text of a command from whichever form the call used.
 * Each function tries the forms in a fixed order and reports a failure in the error field of its
 * result, so callers must look at error before using the rest.
 */
#include "ipc/body.h"

#include "ipc/text_codecs.h"

namespace tb::ipc {

BodyBytes picture_bytes_from_body(const Call& call) {
  BodyBytes out;
  if (call.request.body_kind == Request::BodyKind::Bytes) {
    out.bytes.assign(call.request.body.begin(), call.request.body.end());
    return out;
  }
  const json::Value* args = call.args();
  if (args && args->kind() == json::Kind::Array) {
    out.bytes.reserve(args->items().size());
    // Elements never fail: 300 becomes 44, and -1 or a string becomes 0, so the length is kept.
    for (const json::Value& e : args->items())
      out.bytes.push_back(e.kind() == json::Kind::UInt ? uint8_t(e.as_uint() & 0xff) : 0);
    return out;
  }
  if (args && args->kind() == json::Kind::Object) {
    const json::Value* b64 = args->find("b64");
    if (b64 && b64->kind() == json::Kind::String) {
      Base64Result r = base64_decode(b64->as_string());
      out.bytes = std::move(r.bytes);
      out.error = std::move(r.error);
      return out;
    }
  }
  out.error = "expected picture bytes";
  return out;
}

Meta request_meta(const Call& call) {
  Meta out;
  // A header that is present decides: if it is bad, "meta" is not tried.
  if (std::optional<std::string_view> header = find_header(call.request.headers, "x-zephran")) {
    if (!header_is_text(*header)) {
      out.error = "failed to convert header to a str";
      return out;
    }
    out.text = percent_decode_header(*header);
    return out;
  }
  const json::Value* args = call.args();
  const json::Value* meta = args ? args->find("meta") : nullptr;
  if (meta && meta->kind() == json::Kind::String) {
    out.text = meta->as_string();
    return out;
  }
  out.error = "missing x-zephran";
  return out;
}

}  // namespace tb::ipc
