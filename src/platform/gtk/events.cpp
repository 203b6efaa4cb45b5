/*
 * Decides for each view whether an event is queued, dropped or turned into a script; it runs no
 * script itself, the caller evaluates what emit() and flush() return. All state sits in views_ by
 * label: a ready flag, the names listened to and the queue. emit() fills the queue until listen()
 * marks the view ready, then flush() takes out the events of one name. Call flush() right after
 * listen(), or a fresh event of that name overtakes the older queued ones. An unknown label
 * changes nothing and gives an empty or false answer.
 */
#include "platform/gtk/events.h"

#include "json/json.h"

namespace tb::gtk {

std::string json_quote(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

std::string delivery_script(std::string_view event, std::string_view payload_json) {
  // JSON text is a valid expression; the page may not have its receiver yet (it then
  // simply misses nothing, because it is not ready before its first listen).
  return "window.__zephranDeliver && window.__zephranDeliver(" + json_quote(event) + ", " + std::string(payload_json) +
         ");";
}

// Adding a label that is already there keeps its state and its queue.
void EventRouter::add_view(const std::string& label) { views_.try_emplace(label); }
void EventRouter::remove_view(const std::string& label) { views_.erase(label); }

void EventRouter::page_reset(const std::string& label) {
  auto it = views_.find(label);
  if (it == views_.end()) return;
  it->second.ready = false;
  it->second.events.clear();
}

std::vector<std::string> EventRouter::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, v] : views_) out.push_back(label);
  return out;
}

std::vector<std::string> EventRouter::emit(const std::string& label, std::string_view event,
                                           std::string_view payload_json) {
  auto it = views_.find(label);
  if (it == views_.end()) return {};
  View& v = it->second;
  if (!v.ready) {
    if (v.queue.size() >= kMaxQueuedEvents) v.queue.pop_front();
    v.queue.push_back({std::string(event), std::string(payload_json)});
    return {};
  }
  if (v.events.count(std::string(event)) == 0) return {};
  return {delivery_script(event, payload_json)};
}

bool EventRouter::listen(const std::string& label, const std::string& event) {
  auto it = views_.find(label);
  if (it == views_.end()) return false;
  it->second.events.insert(event);
  bool first = !it->second.ready;
  it->second.ready = true;
  return first;
}

// Erases one entry by iterator; erasing by name would also end a second listen to the same event.
// The view stays ready even with no names left, so later events are dropped, not queued.
void EventRouter::unlisten(const std::string& label, const std::string& event) {
  auto it = views_.find(label);
  if (it == views_.end()) return;
  auto e = it->second.events.find(event);
  if (e != it->second.events.end()) it->second.events.erase(e);
}

std::vector<std::string> EventRouter::flush(const std::string& label, const std::string& event) {
  std::vector<std::string> out;
  auto it = views_.find(label);
  if (it == views_.end()) return out;
  View& v = it->second;
  if (v.events.count(event) == 0) return out;
  // A queue of a, b, a flushed for a gives two scripts and leaves b.
  std::deque<Queued> rest;
  for (Queued& q : v.queue) {
    if (q.event == event)
      out.push_back(delivery_script(q.event, q.payload));
    else
      rest.push_back(std::move(q));
  }
  v.queue = std::move(rest);
  return out;
}

bool EventRouter::is_ready(const std::string& label) const {
  auto it = views_.find(label);
  return it != views_.end() && it->second.ready;
}

bool EventRouter::listens(const std::string& label, const std::string& event) const {
  auto it = views_.find(label);
  return it != views_.end() && it->second.events.count(event) > 0;
}

size_t EventRouter::queued(const std::string& label) const {
  auto it = views_.find(label);
  return it == views_.end() ? 0 : it->second.queue.size();
}

}  // namespace tb::gtk
