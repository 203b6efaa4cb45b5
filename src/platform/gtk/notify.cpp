#include "platform/gtk/notify.h"

#include <gio/gio.h>

namespace tb::gtk {

namespace {

// How long the service shows the notification: long enough to read two lines.
constexpr gint32 kShowMs = 6000;

struct Note {
  std::string app, summary, body;
};

void call_notify(GObject*, GAsyncResult* res, gpointer p) {
  auto* n = static_cast<Note*>(p);
  GDBusConnection* bus = g_bus_get_finish(res, nullptr);
  if (bus) {
    // org.freedesktop.Notifications.Notify(app_name, replaces_id, app_icon, summary, body,
    // actions, hints, expire_timeout); the answer (the notification's id) is not needed.
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", n->app.c_str(), 0u, "", n->summary.c_str(), n->body.c_str(),
                                         &actions, &hints, kShowMs),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    g_object_unref(bus);
  }
  delete n;
}

}  // namespace

void send_notification(const std::string& app_name, const std::string& summary, const std::string& body) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, call_notify, p);
        return G_SOURCE_REMOVE;
      },
      new Note{app_name, summary, body}, nullptr);
}

}  // namespace tb::gtk
