// Menus of the resident pieces as GTK builds them, shared by the popup menus and the tray icon,
// and the way onto the loop thread for both. build_menu on the loop thread only.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include <gtk/gtk.h>

#include "platform/gtk/resident.h"

namespace tb::gtk {

// A floating GtkMenu built from the menu table: each entry's choice reaches the menu handler
// (set_menu_handler) after the menu has finished its own work. The caller sinks or hands it on.
GtkWidget* build_menu(const MenuSpec& spec);

// Runs fn on the loop thread later; the closure is freed with the idle source.
void post_to_menu_loop(std::function<void()> fn);

// Runs f on the loop thread and answers its result (at once when called there).
template <class F>
auto on_loop(F f) -> decltype(f()) {
  using T = decltype(f());
  if (g_main_context_is_owner(g_main_context_default())) return f();
  auto p = std::make_shared<std::promise<T>>();
  std::future<T> fut = p->get_future();
  post_to_menu_loop([p, f]() mutable {
    if constexpr (std::is_void_v<T>) {
      f();
      p->set_value();
    } else {
      p->set_value(f());
    }
  });
  return fut.get();
}

}  // namespace tb::gtk
