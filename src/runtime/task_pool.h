// A fixed set of worker threads running queued jobs in arrival order. The dispatcher's
// task commands run here, in parallel with each other and with "now" commands.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tb::runtime {

class TaskPool {
 public:
  explicit TaskPool(unsigned threads);
  // Runs every job already queued, then joins the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tb::runtime
