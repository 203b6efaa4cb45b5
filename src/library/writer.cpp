#include "library/writer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tb::library {

WriterPool::WriterPool(unsigned threads) : max_threads_(threads == 0 ? 1 : threads) {}

WriterPool::~WriterPool() { finish(); }

void WriterPool::submit(std::function<void()> job) {
  {
    std::unique_lock<std::mutex> l(m_);
    if (!finished_ && !stopping_) {
      // A thread is started only while fewer run than there are jobs waiting for one.
      if (threads_.size() < max_threads_ && queue_.size() + 1 + busy_ > threads_.size()) {
        try {
          threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
          // No thread to be had: with none running the job is done here, never dropped.
          if (threads_.empty()) {
            l.unlock();
            job();
            return;
          }
        }
      }
      queue_.push_back(std::move(job));
      wake_.notify_one();
      return;
    }
  }
  job();
}

void WriterPool::run() {
  // Linux gives each thread its own niceness; a failure leaves it as it was.
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, 0);
  if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(19, now + kWriterNiceness));
  std::unique_lock<std::mutex> l(m_);
  for (;;) {
    wake_.wait(l, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    l.unlock();
    job();
    job = nullptr;  // its picture is released before the next one is taken
    l.lock();
    --busy_;
    if (queue_.empty() && busy_ == 0) idle_.notify_all();
  }
}

void WriterPool::wait_idle() {
  std::unique_lock<std::mutex> l(m_);
  idle_.wait(l, [this] { return queue_.empty() && busy_ == 0; });
}

void WriterPool::finish() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(m_);
    if (finished_) return;
    stopping_ = true;
    threads.swap(threads_);
    wake_.notify_all();
  }
  for (std::thread& t : threads) t.join();
  std::lock_guard<std::mutex> l(m_);
  finished_ = true;
  idle_.notify_all();
}

}  // namespace tb::library
