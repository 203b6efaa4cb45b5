// Event delivery to the pages, without any GTK: which view gets which event and when.
// A view's page says it is ready with its first listen; until then events for it are
// queued (bounded), and after that only events it listens to are delivered. A page
// subscribes to several events at start-up, one call each, so queued events stay
// queued until a listen for their name takes them.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tb::gtk {

// A page that never listens must not grow memory without end; the oldest go first.
inline constexpr size_t kMaxQueuedEvents = 512;

// The script that hands one event to a page. payload_json is trusted JSON text.
std::string delivery_script(std::string_view event, std::string_view payload_json);

// JSON string literal of s (quotes, escapes, control characters as \u00XX).
std::string json_quote(std::string_view s);

class EventRouter {
 public:
  void add_view(const std::string& label);
  void remove_view(const std::string& label);
  // A new page load in the view: it listens to nothing and is not ready; what is
  // queued stays queued for the new page.
  void page_reset(const std::string& label);
  std::vector<std::string> labels() const;

  // Scripts to evaluate now on that view (empty when queued or not listened to).
  std::vector<std::string> emit(const std::string& label, std::string_view event, std::string_view payload_json);
  // Returns true when this listen made the view ready. The caller answers the listen
  // call and then evaluates flush(label, event).
  bool listen(const std::string& label, const std::string& event);
  void unlisten(const std::string& label, const std::string& event);
  // Queued events of that name, in order, when the view listens to it; they leave the
  // queue, the others stay.
  std::vector<std::string> flush(const std::string& label, const std::string& event);

  bool is_ready(const std::string& label) const;
  bool listens(const std::string& label, const std::string& event) const;
  size_t queued(const std::string& label) const;

 private:
  struct Queued {
    std::string event, payload;
  };
  struct View {
    bool ready = false;
    std::multiset<std::string> events;  // a page may listen twice to one event
    std::deque<Queued> queue;
  };
  std::map<std::string, View> views_;
};

}  // namespace tb::gtk
