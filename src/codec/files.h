// Whole-file reads and atomic, durable writes, with texts naming the path.
#pragma once

#include <string>

#include "codec/codec.h"

namespace tb::codec {

// Reads the whole file. Returns "" or "<os message> (os error <n>)".
std::string read_file(const std::string& path, Bytes* out);

// Writes "<path>.tmp", flushes it to disk, renames it over `path` and flushes the
// folder, so readers see the old file or the new one, never a part. Writers of one
// path inside the process take turns. Returns "" or "<os message> (os error <n>)";
// on failure the target is untouched and the temporary file removed.
std::string write_file_atomic(const std::string& path, std::span<const uint8_t> bytes);

// Like write_file_atomic, but the rename never replaces anything: when `path` exists
// (or appears meanwhile), nothing is written, *exists is set and the text is the OS's.
std::string write_file_exclusive(const std::string& path, std::span<const uint8_t> bytes, bool* exists);

}  // namespace tb::codec
