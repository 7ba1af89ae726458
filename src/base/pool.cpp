/*
 * Runs queued jobs on detached threads that share one mutex, one queue and the counters beside it.
 * submit adds a job and starts a thread when the queue outgrows the idle ones. work takes jobs in
 * queue order, runs them unlocked, and leaves after an idle time-out or once the pool is stopping
 * and the queue is empty. The destructor waits until the last thread has counted itself out.
 */
#include "base/pool.hpp"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace pool {

namespace {
// One line on standard error, whatever the description holds.
void report_failure(const std::string& pool, std::string what) {
  for (char& c : what) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "[%s] task failed: %s\n", pool.c_str(), what.c_str());
}
}  // namespace

GrowablePool::GrowablePool(std::string name, std::size_t max_threads,
                           std::chrono::milliseconds idle_timeout)
    : name_(std::move(name)), max_threads_(max_threads), idle_timeout_(idle_timeout) {}

GrowablePool::~GrowablePool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_left_.wait(lock, [this] { return threads_ == 0; });
}

bool GrowablePool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // Every queued job is matched by an idle thread that will take it, or by a new thread.
  if (jobs_.size() > idle_ && threads_ < max_threads_) {
    try {
      std::thread(&GrowablePool::work, this).detach();
      // The new thread first waits for mutex_, which submit still holds, so its own decrement
      // cannot come before this increment.
      ++threads_;
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "[%s] could not start a thread: %s\n", name_.c_str(), e.what());
      // With other threads alive the job stays queued for them. With none, the lock held since
      // push_back means the last entry is this very job.
      if (threads_ == 0) {
        jobs_.pop_back();
        return false;
      }
    }
  }
  wake_.notify_one();
  return true;
}

std::size_t GrowablePool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void GrowablePool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woken =
          wake_.wait_for(lock, idle_timeout_, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woken) break;  // idle too long
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      report_failure(name_, e.what());
    } catch (...) {
      report_failure(name_, "unknown error");
    }
    job = nullptr;  // captured state is released outside the lock
    lock.lock();
  }
  // Notifying under the lock keeps the destructor from finishing, and destroying all_left_, before
  // notify_all returns.
  if (--threads_ == 0) all_left_.notify_all();
}

}  // namespace pool
