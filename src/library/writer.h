// The item writers: a few threads that work through a queue of new items, so that a
// burst of captures neither starts a thread each nor encodes them all at once, and
// that the program can wait for before it ends. They run at a lower priority than the
// program's other threads: a new item is written behind what the user waits for (the
// editor showing the picture), which matters on a busy machine.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tb::library {

// How much nicer than their starter the writer threads are (as `nice` counts).
inline constexpr int kWriterNiceness = 10;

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
