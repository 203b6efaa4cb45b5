/*
 * Checks run_together, which takes a list of tasks, and for_parts, which cuts a range into parts.
 * The tallies are atomic because tasks may overlap in time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "../src/parallel_internal.h"

namespace stitch2d {
namespace {

TEST(Parallel, EveryTaskRunsOnce) {
  std::atomic<int> a{0}, b{0}, c{0};
  run_together({[&] { ++a; }, [&] { ++b; }, [&] { ++c; }});
  // Each counter fills its own decimal digit, so a task skipped or run twice can't be hidden by
  // another.
  EXPECT_EQ(a.load() * 100 + b.load() * 10 + c.load(), 111);
}

TEST(Parallel, AFailureComesBackAfterTheOthersEnded) {
  std::atomic<bool> other_done{false};
  EXPECT_THROW(run_together({[] { throw std::runtime_error("x"); }, [&] { other_done = true; }}), std::runtime_error);
  EXPECT_TRUE(other_done.load());
}

TEST(Parallel, PartsCoverTheRangeOnceEach) {
  struct Case {
    size_t n, parts;
  };
  // The cases include zero items, more parts than items, and zero parts, where all 5 indices must
  // still be hit once.
  for (const Case& t : {Case{0, 4}, Case{1, 4}, Case{3, 8}, Case{1080, 3}, Case{7, 1}, Case{5, 0}}) {
    std::vector<std::atomic<int>> hits(t.n);
    for_parts(t.n, t.parts, [&](size_t b, size_t e) {
      for (size_t i = b; i < e; ++i) ++hits[i];
    });
    for (size_t i = 0; i < t.n; ++i) EXPECT_EQ(hits[i].load(), 1) << t.n << " in " << t.parts << " at " << i;
  }
}

}  // namespace
}  // namespace stitch2d
