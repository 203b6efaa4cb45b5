// The shell's side of the pixel pipe (pixels_protocol.h). Internal to the GTK shell.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "platform/gtk/shell.h"

namespace tb::gtk {

using PixelSource = std::function<std::optional<Pixels>(const std::string& label, const std::string& path)>;
using LoopPost = std::function<void(std::function<void()>)>;

// Takes a page's message when it is a pixel request (true): the picture is looked up and
// written on a thread of its own, and the answer is sent from the loop through `post`.
bool take_pixels_request(WebKitUserMessage* message, const std::string& label, PixelSource source,
                         const LoopPost& post);

}  // namespace tb::gtk
