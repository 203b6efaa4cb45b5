// Desktop notifications through the freedesktop notification service on the session bus.
#pragma once

#include <string>

namespace tb::gtk {

// Asks the notification service to show `summary` and `body` from the program `app_name`.
// Never waits and never fails: without a session bus or a notification service nothing shows.
// May be called from any thread; the request is made from the event loop.
void send_notification(const std::string& app_name, const std::string& summary, const std::string& body);

}  // namespace tb::gtk
