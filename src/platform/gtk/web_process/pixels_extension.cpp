// The program's web-process extension: window.__tbPixels(path) for the program's own pages
// (see pixels_protocol.h). It only carries bytes: which paths exist and who may ask is the
// shell's business. Loaded by WebKit into every web process of the program's context, so it
// depends on GLib and WebKit alone and keeps no state beyond the requests in flight.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/gtk/pixels_protocol.h"

namespace {

using tb::gtk::kPixelsAnswer;
using tb::gtk::kPixelsFailure;
using tb::gtk::kPixelsRequest;

constexpr const char* kAppPrefix = "app://localhost/";
// Largest answer taken: 512 MiB, the shell's own bound for picture bodies.
constexpr uint64_t kMaxPixelBytes = uint64_t(512) << 20;

// The new array's memory is given in one call, in whole huge pages where the system has
// them, before the copy writes it: touched page by page, each 4 KiB would cost a fault.
// Both are only requests; an older system without them copies as before.
void prepare_target(void* data, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data), end = begin + bytes;
  const uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1), to = end & ~(kHuge - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t first = begin & ~(page - 1);
  (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

// One request in flight: the promise's two functions, in the context they belong to.
struct Pending {
  JSCContext* context;
  JSCValue* resolve;
  JSCValue* reject;
};

void free_pending(Pending* p) {
  g_object_unref(p->resolve);
  g_object_unref(p->reject);
  g_object_unref(p->context);
  delete p;
}

void settle(Pending* p, bool ok, JSCValue* value) {
  JSCValue* result = jsc_value_function_call(ok ? p->resolve : p->reject, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (result) g_object_unref(result);
}

void fail(Pending* p, const char* why) {
  JSCValue* error = jsc_value_new_string(p->context, why);
  settle(p, false, error);
  g_object_unref(error);
}

// The answer's pixels copied into a typed array of the page: the page's heap accounts for
// it, so the garbage collector frees it like any other array once the page lets go.
void deliver(Pending* p, WebKitUserMessage* answer) {
  guint32 width = 0, height = 0;
  g_variant_get(webkit_user_message_get_parameters(answer), "(uu)", &width, &height);
  GUnixFDList* fds = webkit_user_message_get_fd_list(answer);
  const uint64_t bytes = uint64_t(width) * height * 4;
  if (!fds || g_unix_fd_list_get_length(fds) != 1 || bytes == 0 || bytes > kMaxPixelBytes) {
    fail(p, "the picture's pixels did not arrive");
    return;
  }
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);
  struct stat st {};
  void* map = MAP_FAILED;
  if (fd >= 0 && fstat(fd, &st) == 0 && uint64_t(st.st_size) >= bytes)
    map = mmap(nullptr, size_t(bytes), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);  // mapped in one call
  if (fd >= 0) close(fd);
  if (map == MAP_FAILED) {
    fail(p, "the picture's pixels could not be read");
    return;
  }
  JSCValue* data = jsc_value_new_typed_array(p->context, JSC_TYPED_ARRAY_UINT8_CLAMPED, size_t(bytes));
  gsize length = 0;
  void* dst = data ? jsc_value_typed_array_get_data(data, &length) : nullptr;
  if (!dst || length != bytes) {
    munmap(map, size_t(bytes));
    if (data) g_object_unref(data);
    fail(p, "not enough memory for the picture");
    return;
  }
  prepare_target(dst, size_t(bytes));
  std::memcpy(dst, map, size_t(bytes));
  munmap(map, size_t(bytes));
  JSCValue* picture = jsc_value_new_object(p->context, nullptr, nullptr);
  JSCValue* w = jsc_value_new_number(p->context, width);
  JSCValue* h = jsc_value_new_number(p->context, height);
  jsc_value_object_set_property(picture, "width", w);
  jsc_value_object_set_property(picture, "height", h);
  jsc_value_object_set_property(picture, "data", data);
  settle(p, true, picture);
  g_object_unref(w);
  g_object_unref(h);
  g_object_unref(data);
  g_object_unref(picture);
}

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  GError* error = nullptr;
  WebKitUserMessage* answer = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!answer) {
    fail(p, error ? error->message : "the shell did not answer");
  } else {
    const char* name = webkit_user_message_get_name(answer);
    if (g_strcmp0(name, kPixelsAnswer) == 0) {
      deliver(p, answer);
    } else {
      const char* why = "the picture is not available";
      GVariant* params = webkit_user_message_get_parameters(answer);
      if (g_strcmp0(name, kPixelsFailure) == 0 && params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)")))
        g_variant_get(params, "(&s)", &why);
      fail(p, why);
    }
    g_object_unref(answer);
  }
  if (error) g_error_free(error);
  free_pending(p);
}

// __tbPixelsNative(path, resolve, reject), wrapped in a promise by the page-side definition.
void ask(const char* path, JSCValue* resolve, JSCValue* reject, gpointer page) {
  auto* p = new Pending{jsc_context_get_current(), resolve, reject};
  g_object_ref(p->context);
  g_object_ref(resolve);
  g_object_ref(reject);
  WebKitUserMessage* m = webkit_user_message_new(kPixelsRequest, g_variant_new("(s)", path ? path : ""));
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), m, nullptr, answered, p);
}

void define_for_page(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !g_str_has_prefix(uri, kAppPrefix)) return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  // The page outlives its frames' global objects, so the function may hold it unreferenced.
  JSCValue* native = jsc_value_new_function(ctx, nullptr, G_CALLBACK(ask), page, nullptr, G_TYPE_NONE, 3, G_TYPE_STRING,
                                            JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  const char* wrap = "(ask) => (path) => new Promise((resolve, reject) => ask(String(path), resolve, reject))";
  JSCValue* maker = jsc_context_evaluate(ctx, wrap, -1);
  JSCValue* fn = maker ? jsc_value_function_call(maker, JSC_TYPE_VALUE, native, G_TYPE_NONE) : nullptr;
  if (fn) {
    JSCValue* global = jsc_context_get_global_object(ctx);
    jsc_value_object_set_property(global, "__tbPixels", fn);
    g_object_unref(global);
    g_object_unref(fn);
  }
  if (maker) g_object_unref(maker);
  g_object_unref(native);
  g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(define_for_page), nullptr);
}
