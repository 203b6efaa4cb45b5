// The choosers of a page's file inputs ("Stitch Photos", "Long Document From Video").
#pragma once

#include <webkit2/webkit2.h>

namespace tb::gtk {

// The view's file inputs open the native chooser in the folder of the last choice made in one
// this run, else the user's Pictures (Videos for a video input), instead of GTK's list of
// recent files.
void choose_files_natively(WebKitWebView* view);

}  // namespace tb::gtk
