// Drops onto the main window, taken by the shell: this WebKitGTK hands a page no files for a
// drop (file access in drag data is off on its ports), so the page alone cannot open them.
#pragma once

#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace tb::gtk {

// The event that hands the page a drop it accepted, and its payload:
//   {"files":[{"path":...,"name":...,"type":...}],"drop":null}      local files, in order
//   {"files":[],"drop":{"id":N,"type":"image/png","url":null}}      picture data kept here
//   {"files":[],"drop":{"id":N,"type":null,"url":"https://..."}}    a web address kept here
//   {"files":[],"drop":null}                                        nothing that can be a picture
// A kept drop is opened with take_dropped_picture(N) (shell.h).
inline constexpr const char* kDropEvent = "picture-dropped";

// Takes the drops on this web view that its page accepted (its dragover said so), reads them
// from the source and hands `dropped` the payload on the loop thread. A drag that started in
// this program stays the page's own.
void take_drops(GtkWidget* view, std::function<void(const std::string& payload_json)> dropped);

}  // namespace tb::gtk
