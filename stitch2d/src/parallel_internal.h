// Fork-join for the few independent stages of one push: each call starts its own
// threads (tens of microseconds) for work of milliseconds, so no pool outlives it.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>

namespace stitch2d {

// Runs every task, the first on the calling thread, the others at the same time on
// threads of their own (in turn on this thread when none can be started); returns
// when all have ended. The first exception a task threw is rethrown then.
void run_together(std::initializer_list<std::function<void()>> tasks);

// fn(begin, end) over [0, n) cut into at most `parts` runs of nearly equal length,
// the runs at the same time as with run_together.
void for_parts(size_t n, size_t parts, const std::function<void(size_t, size_t)>& fn);

// Threads worth starting for one stage: the processors this process may use, at most 8.
size_t spare_threads();

}  // namespace stitch2d
