// The pixel pipe between a page and the shell: a page asks for the pixels of a picture
// address, the shell answers with a memory file holding them. It spares a full-screen or
// long picture the picture scheme, which WebKit reads 8 KiB at a time and then decodes.
//
//   request  kPixelsRequest  "(s)"  the address's path ("/shot", "/result/7"), or a band of its
//                                   rows [from, to) ("/result/7?rows=0-1600"; to the end when
//                                   `to` lies past it)
//   answer   kPixelsAnswer   "(uu)" width, height (of the band); one descriptor: a sealed
//                                   memory file of width * height * 4 bytes, RGBA rows top first
//   failure  kPixelsFailure  "(s)"  why
//
// The page side is window.__tbPixels(path) -> Promise<{width, height, data}> (data a
// Uint8ClampedArray), defined by the web-process extension for the program's own pages.
#pragma once

namespace tb::gtk {

inline constexpr const char* kPixelsRequest = "tb-pixels";
inline constexpr const char* kPixelsAnswer = "tb-pixels-answer";
inline constexpr const char* kPixelsFailure = "tb-pixels-failure";
// The folder beside the executable that holds the web-process extension.
inline constexpr const char* kWebExtensionFolder = "web-process";

}  // namespace tb::gtk
