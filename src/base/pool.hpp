// A thread pool that grows with demand: a job that finds no idle thread gets a new one (up to a
// high cap), so a stalled job never holds up the others; threads idle for a while leave.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace pool {

class GrowablePool {
 public:
  explicit GrowablePool(std::string name, std::size_t max_threads = 512,
                        std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  // Lets queued and running jobs finish, then waits for every thread to leave.
  ~GrowablePool();
  GrowablePool(const GrowablePool&) = delete;
  GrowablePool& operator=(const GrowablePool&) = delete;

  // Queues the job. An exception escaping it is written to standard error as one line.
  // False (and the job dropped) only when no thread exists and none could be started.
  bool submit(std::function<void()> job);
  std::size_t thread_count() const;

 private:
  void work();

  const std::string name_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_left_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace pool
