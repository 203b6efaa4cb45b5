// The item writers: a few threads that work through a queue of new items, so that a
// burst of captures neither starts a thread each nor encodes them all at once, and
// that the program can wait for before it ends.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tb::library {

class WriterPool {
 public:
  explicit WriterPool(unsigned threads);
  ~WriterPool();  // finish()
  WriterPool(const WriterPool&) = delete;
  WriterPool& operator=(const WriterPool&) = delete;

  // Queues the job; after finish() the job runs on the calling thread instead.
  void submit(std::function<void()> job);
  // Waits until every queued job has run, then ends the threads.
  void finish();
  // Waits until the queue is empty and no job runs (the threads stay).
  void wait_idle();

 private:
  void run();
  const unsigned max_threads_;
  std::mutex m_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  unsigned busy_ = 0;
  bool stopping_ = false;
  bool finished_ = false;
};

}  // namespace tb::library
