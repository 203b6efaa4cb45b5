/*
 * Checks the routing of events to labelled views. Until a view's first listen, emit stores events
 * and returns no scripts; after it, emit returns scripts for names listened to and drops the rest.
 * What was stored is fetched per name with flush, after the listen for that name.
 */
#include "platform/gtk/events.h"

#include <gtest/gtest.h>

using namespace tb::gtk;

TEST(Events, QueuedUntilFirstListenThenFilteredInOrder) {
  EventRouter r;
  r.add_view("main");
  EXPECT_TRUE(r.emit("main", "a", "1").empty());
  EXPECT_TRUE(r.emit("main", "b", "2").empty());
  EXPECT_TRUE(r.emit("main", "a", "3").empty());
  EXPECT_EQ(r.queued("main"), 3u);
  EXPECT_TRUE(r.listen("main", "a"));  // first listen makes the page ready
  // Flush takes out only the events of the given name, in the order they were sent; the b event
  // stays queued for its own listen.
  EXPECT_EQ(r.flush("main", "a"), (std::vector<std::string>{delivery_script("a", "1"), delivery_script("a", "3")}));
  EXPECT_EQ(r.queued("main"), 1u);
  // The page's second start-up listen still finds what was queued for it.
  EXPECT_FALSE(r.listen("main", "b"));  // not the first any more
  EXPECT_EQ(r.flush("main", "b"), (std::vector<std::string>{delivery_script("b", "2")}));
  EXPECT_EQ(r.queued("main"), 0u);
  EXPECT_EQ(r.emit("main", "b", "null"), (std::vector<std::string>{delivery_script("b", "null")}));
  EXPECT_TRUE(r.emit("main", "c", "null").empty());  // not listened to: dropped
}

TEST(Events, UnlistenCountsListens) {
  EventRouter r;
  r.add_view("bar-0");
  r.listen("bar-0", "scroll-progress");
  // Listens are counted per name, so two of them need two unlistens before delivery stops.
  r.listen("bar-0", "scroll-progress");
  r.unlisten("bar-0", "scroll-progress");
  EXPECT_TRUE(r.listens("bar-0", "scroll-progress"));
  r.unlisten("bar-0", "scroll-progress");
  EXPECT_FALSE(r.listens("bar-0", "scroll-progress"));
  EXPECT_TRUE(r.is_ready("bar-0"));  // stays ready: later events are simply not wanted
  EXPECT_TRUE(r.emit("bar-0", "scroll-progress", "{}").empty());
  EXPECT_EQ(r.queued("bar-0"), 0u);
}

TEST(Events, ReloadMakesThePageWaitAgain) {
  EventRouter r;
  r.add_view("main");
  r.listen("main", "x");
  // A reset forgets both the readiness and the listens, so the next emit is queued again and the
  // next listen counts as a first one.
  r.page_reset("main");
  EXPECT_FALSE(r.is_ready("main"));
  EXPECT_FALSE(r.listens("main", "x"));
  EXPECT_TRUE(r.emit("main", "x", "5").empty());
  EXPECT_TRUE(r.listen("main", "x"));
  EXPECT_EQ(r.flush("main", "x"), (std::vector<std::string>{delivery_script("x", "5")}));
}

TEST(Events, QueueIsBoundedOldestDropped) {
  EventRouter r;
  r.add_view("mini");
  // Five events too many push out numbers 0 to 4, so number 5 is the oldest left.
  for (size_t i = 0; i < kMaxQueuedEvents + 5; ++i) r.emit("mini", "e", std::to_string(i));
  EXPECT_EQ(r.queued("mini"), kMaxQueuedEvents);
  r.listen("mini", "e");
  auto out = r.flush("mini", "e");
  ASSERT_EQ(out.size(), kMaxQueuedEvents);
  EXPECT_EQ(out.front(), delivery_script("e", "5"));
}

TEST(Events, UnknownViewsAndRemoval) {
  EventRouter r;
  EXPECT_TRUE(r.emit("nobody", "e", "1").empty());
  // An unknown label returns false, just as a repeated listen does, so false alone does not show
  // that the view exists.
  EXPECT_FALSE(r.listen("nobody", "e"));
  r.add_view("overlay-0");
  r.remove_view("overlay-0");
  EXPECT_TRUE(r.labels().empty());
}

// The name is quoted because it lands inside script source; the payload goes in as it stands and
// so must already be JSON.
TEST(Events, ScriptQuotesTheEventName) {
  EXPECT_EQ(delivery_script("main-hidden", "null"),
            "window.__zephranDeliver && window.__zephranDeliver(\"main-hidden\", null);");
  EXPECT_EQ(json_quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}
