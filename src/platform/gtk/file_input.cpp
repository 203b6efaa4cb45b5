/*
 * Answers a web view's request for files with GTK's native chooser. choose_files_natively hooks
 * the view's signal; run_chooser then builds and shows the dialog and returns without waiting, and
 * answer finishes the request later, when the dialog reports its response. answer also stores the
 * folder of the first chosen file, where start_folder looks first for the next dialog.
 */
#include "platform/gtk/file_input.h"

#include <string>
#include <vector>

#include "platform/gtk/dialog_start.h"

namespace tb::gtk {

namespace {

// The folder of the last choice, for this run of the program.
std::string& last_folder() {
  static std::string folder;
  return folder;
}

std::string start_folder(const std::vector<std::string>& types) {
  const std::string& last = last_folder();
  // The folder may have gone since the last choice, so it is tested each time.
  if (!last.empty() && g_file_test(last.c_str(), G_FILE_TEST_IS_DIR)) return last;
  const char* known = g_get_user_special_dir(input_folder(types) == InputFolder::Videos ? G_USER_DIRECTORY_VIDEOS
                                                                                        : G_USER_DIRECTORY_PICTURES);
  // known is null when the user has no such folder configured; the home folder is the last resort.
  if (known && g_file_test(known, G_FILE_TEST_IS_DIR)) return known;
  return g_get_home_dir();
}

void answer(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  // A dismissed dialog and an accept without local file names both leave files null, and the
  // request is then cancelled.
  GSList* files = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (files) {
    std::vector<const gchar*> paths;
    // paths only borrows the list's strings, so the list must outlive the call that hands them to
    // the request.
    for (GSList* it = files; it; it = it->next) paths.push_back(static_cast<const gchar*>(it->data));
    paths.push_back(nullptr);
    gchar* folder = g_path_get_dirname(paths[0]);
    last_folder() = folder;
    g_free(folder);
    webkit_file_chooser_request_select_files(request, paths.data());
    g_slist_free_full(files, g_free);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  // Gives back the reference run_chooser took for this handler; the next line drops the one from
  // creating the dialog.
  g_object_unref(request);
  g_object_unref(dialog);
}

gboolean run_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(multiple ? "Select Files" : "Select File", parent,
                                                             GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  std::vector<std::string> types;
  if (const gchar* const* t = webkit_file_chooser_request_get_mime_types(request))
    for (; *t; ++t) types.emplace_back(*t);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    // Unnamed, GTK would list it as "Untitled filter".
    gtk_file_filter_set_name(filter, input_folder(types) == InputFolder::Videos ? "Videos" : "Pictures");
    gtk_file_chooser_add_filter(chooser, filter);  // takes a reference of its own
    gtk_file_chooser_set_filter(chooser, filter);
  }
  gtk_file_chooser_set_current_folder(chooser, start_folder(types).c_str());
  // The dialog is still open when run_chooser returns, so the request is kept alive by a reference
  // until answer runs.
  g_signal_connect(dialog, "response", G_CALLBACK(answer), g_object_ref(request));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  // TRUE tells WebKit the request is handled, which keeps its own chooser from opening.
  return TRUE;
}

}  // namespace

void choose_files_natively(WebKitWebView* view) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(run_chooser), nullptr);
}

}  // namespace tb::gtk
