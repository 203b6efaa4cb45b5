// Whole-file reading with the system's error text, and the program's temporary folder rule.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tb::runtime {

// Largest file read as a picture. Decoded pictures are capped at 512 MiB of RGBA; no picture
// file that decodes within that cap is larger than twice it (16-bit uncompressed TIFF).
inline constexpr uint64_t kMaxPictureFileBytes = uint64_t{1} << 30;

struct FileBytes {
  std::string bytes;
  std::string error;  // "<system message> (os error <code>)"
};

// The whole of a regular file of at most kMaxPictureFileBytes, opened without blocking
// (a FIFO answers "not a regular file"); with follow_links false a link as the file's own
// name answers that too.
FileBytes read_picture_file(const std::string& path, bool follow_links = true);

// True when path names an entry directly or deeper inside folder (both resolved through
// symbolic links, the entry's own name excepted), so that deleting it cannot reach outside.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace tb::runtime
