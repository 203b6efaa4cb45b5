// Whole-file reads and atomic, durable writes, with texts naming the path.
#pragma once

#include <string>

#include "codec/codec.h"

namespace tb::codec {

// Files larger than this are refused as too large.
inline constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;

// Whether a symbolic link as the file's own name is followed or counts as no regular file.
enum class Links { Follow, Refuse };

// Reads the whole of a regular file of at most kMaxFileBytes without ever blocking on
// the open. Returns "", "not a regular file" (devices, FIFOs, sockets, and with
// Links::Refuse a link) or "<os message> (os error <n>)".
std::string read_file(const std::string& path, Bytes* out, Links links = Links::Follow);

// Writes a temporary file of a fresh name in the target's folder, flushes it to disk,
// renames it over `path` and flushes the folder, so readers see the old file or the
// new one, never a part. An existing target keeps its permissions. Writers of one
// path inside the process take turns. Returns "" or "<os message> (os error <n>)";
// on failure the target is untouched and the temporary file removed.
std::string write_file_atomic(const std::string& path, std::span<const uint8_t> bytes);

// "" when save_picture could write `path` as far as can be told before encoding: the
// extension names a format and the folder exists and is writable; else save_picture's text.
std::string check_save_path(const std::string& path);

// Like write_file_atomic, but the rename never replaces anything: when `path` exists
// (or appears meanwhile), nothing is written, *exists is set and the text is the OS's.
std::string write_file_exclusive(const std::string& path, std::span<const uint8_t> bytes, bool* exists);

}  // namespace tb::codec
