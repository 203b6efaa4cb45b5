// The export options and the save request as the page sends them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"

namespace tb::exporting {

struct ExportOpts {
  std::string format;
  uint8_t quality = 90;
  std::string pdfPage;
  bool pdfLossless = false;
  std::array<uint8_t, 3> background{255, 255, 255};
};

inline json::Fields json_record(ExportOpts& o) {
  return json::Fields("ExportOpts")
      .req("format", o.format)
      .opt("quality", o.quality)
      .opt("pdfPage", o.pdfPage)
      .opt("pdfLossless", o.pdfLossless)
      .opt("background", o.background);
}

// Either `path` (a file the save dialog chose) or `folder` with `stem`.
struct SaveReq {
  ExportOpts opts;
  std::optional<std::string> folder;
  std::optional<std::string> stem;
  std::optional<std::string> path;
};

inline json::Fields json_record(SaveReq& r) {
  return json::Fields("SaveReq").req("opts", r.opts).req("folder", r.folder).req("stem", r.stem).req("path", r.path);
}

}  // namespace tb::exporting
