/*
 * Forks a list of tasks onto fresh threads and joins them all before returning, so tasks may
 * borrow the caller's locals by reference. Both entry points hand their list to one runner, which
 * holds back exceptions in a shared record until the joins are done.
 */
#include "parallel_internal.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace stitch2d {

namespace {

struct Failures {
  std::mutex m;
  std::exception_ptr first;
  void keep(std::exception_ptr e) {
    std::lock_guard<std::mutex> g(m);
    if (!first) first = std::move(e);
  }
};

// Nothing may escape here: on a new thread it would end the process, on the calling thread it
// would skip the joins.
void run_one(const std::function<void()>& fn, Failures& f) {
  try {
    fn();
  } catch (...) {
    f.keep(std::current_exception());
  }
}

void run_list(const std::vector<std::function<void()>>& tasks) {
  Failures failures;
  std::vector<std::thread> threads;
  threads.reserve(tasks.size());
  std::vector<size_t> inline_tasks;
  for (size_t i = 1; i < tasks.size(); ++i) {
    try {
      threads.emplace_back(run_one, std::cref(tasks[i]), std::ref(failures));
    } catch (const std::system_error&) {
      inline_tasks.push_back(i);  // no thread to be had: the work still gets done
    }
  }
  if (!tasks.empty()) run_one(tasks[0], failures);
  for (size_t i : inline_tasks) run_one(tasks[i], failures);
  for (std::thread& t : threads) t.join();
  // Read without the mutex, since the joins have ended every other writer.
  if (failures.first) std::rethrow_exception(failures.first);
}

}  // namespace

size_t spare_threads() {
  static const size_t n = [] {
    cpu_set_t set;
    size_t count = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = size_t(CPU_COUNT(&set));
    // May itself return 0, which the clamp turns into 1.
    if (count == 0) count = std::thread::hardware_concurrency();
    return std::clamp<size_t>(count, 1, 8);
  }();
  return n;
}

void run_together(std::initializer_list<std::function<void()>> tasks) {
  run_list(std::vector<std::function<void()>>(tasks));
}

void for_parts(size_t n, size_t parts, const std::function<void(size_t, size_t)>& fn) {
  // With n = 0 one part is left, so fn(0, 0) still runs once.
  parts = std::clamp<size_t>(parts, 1, std::max<size_t>(n, 1));
  std::vector<std::function<void()>> tasks;
  tasks.reserve(parts);
  for (size_t k = 0; k < parts; ++k) {
    // Each run ends where the next begins: n = 10 in 4 parts cuts at 0, 2, 5, 7, 10.
    const size_t b = n * k / parts, e = n * (k + 1) / parts;
    tasks.push_back([&fn, b, e] { fn(b, e); });
  }
  run_list(tasks);
}

}  // namespace stitch2d
