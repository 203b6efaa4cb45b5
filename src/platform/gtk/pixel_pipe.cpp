/*
 * Answers a page's request for picture pixels without holding up the caller. A matching message is
 * checked here, then a detached thread parses the request, fetches the picture, narrows it to the
 * asked rows and copies them into a sealed memory file. The descriptor goes back through post, and
 * the reply is built and sent there; a failure takes the same way as a text.
 */
#include "platform/gtk/pixel_pipe.h"

#include <system_error>
#include <thread>

#include <gio/gunixfdlist.h>

#include "platform/gtk/pixel_file.h"
#include "platform/gtk/pixels_protocol.h"

namespace tb::gtk {

namespace {

void answer_failure(WebKitUserMessage* message, const std::string& why) {
  webkit_user_message_send_reply(message, webkit_user_message_new(kPixelsFailure, g_variant_new("(s)", why.c_str())));
}

}  // namespace

bool take_pixels_request(WebKitUserMessage* message, const std::string& label, PixelSource source,
                         const LoopPost& post) {
  if (g_strcmp0(webkit_user_message_get_name(message), kPixelsRequest) != 0) return false;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(s)")) || !source) {
    answer_failure(message, "a pixel request names a picture");
    return true;
  }
  const char* path = nullptr;
  g_variant_get(params, "(&s)", &path);
  // The reply goes out after this call has returned, so the message is kept alive until then. The
  // posted function releases it, or the catch below when no thread started.
  g_object_ref(message);
  auto work = [message, label, request = std::string(path), source = std::move(source), post] {
    const std::optional<PixelAsk> ask = read_pixel_ask(request);
    std::optional<Pixels> pixels = ask ? source(label, ask->path) : std::nullopt;
    std::string error = "the picture is not available";
    if (pixels && pixels->rgba) {
      const std::optional<RowBand> band = rows_asked(*ask, pixels->height);
      if (band) {
        // Skips to the band's first row: row 10 of a picture 100 wide starts 10 * 100 * 4 = 4000
        // bytes in. The 64-bit factor keeps the product from wrapping.
        pixels->rgba += uint64_t(band->first) * pixels->width * 4;
        pixels->height = band->count;
      } else {
        pixels.reset();
        error = "the picture has no such rows";
      }
    }
    const int fd =
        pixels && pixels->rgba ? pixels_file(pixels->rgba, uint64_t(pixels->width) * pixels->height * 4, error) : -1;
    const uint32_t width = pixels ? pixels->width : 0, height = pixels ? pixels->height : 0;
    pixels.reset();  // the picture may go before the answer leaves
    post([message, fd, width, height, error] {
      if (fd < 0) {
        answer_failure(message, error);
      } else {
        GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
        webkit_user_message_send_reply(
            message, webkit_user_message_new_with_fd_list(kPixelsAnswer, g_variant_new("(uu)", width, height), fds));
        g_object_unref(fds);
      }
      g_object_unref(message);
    });
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    answer_failure(message, "no thread for the picture");
    g_object_unref(message);
  }
  return true;
}

}  // namespace tb::gtk
