// Picture bodies and the x-zephran metadata header of the six picture-carrying commands.
// A picture travels as the raw body (metadata percent-encoded in the header "x-zephran"),
// or in the JSON form {"b64": <Base64 text>, "meta": <JSON text>}.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ipc/args.h"

namespace tb::ipc {

struct BodyBytes {
  std::vector<uint8_t> bytes;
  std::string error;  // "expected picture bytes" or a Base64 text
};

// The raw body as received; a JSON array as one byte per element (a non-negative integer
// gives its low eight bits, anything else 0); an object's string "b64" Base64-decoded.
BodyBytes picture_bytes_from_body(const Call& call);

struct Meta {
  std::string text;
  std::string error;  // "failed to convert header to a str" or "missing x-zephran"
};

// The header "x-zephran" percent-decoded (it must be visible ASCII or tabs), else a string
// "meta" member of the JSON arguments as it is.
Meta request_meta(const Call& call);

}  // namespace tb::ipc
