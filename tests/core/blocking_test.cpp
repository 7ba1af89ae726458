#include "base/blocking.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/app.hpp"
#include "base/pool.hpp"

namespace {

using Text = std::expected<std::string, std::string>;

TEST(BlockingRun, ValuePassesThrough) {
  auto r = blocking::run([] { return Text("answer"); });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "answer");
}

TEST(BlockingRun, NamedValueTypeAndVoid) {
  auto n = blocking::run<int>([] { return std::expected<int, std::string>(42); });
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 42);
  bool ran = false;
  auto v = blocking::run([&] {
    ran = true;
    return std::expected<void, std::string>();
  });
  EXPECT_TRUE(v.has_value());
  EXPECT_TRUE(ran);
}

TEST(BlockingRun, WorkErrorPassesThroughWithoutPrefix) {
  auto r = blocking::run(
      [] { return Text(std::unexpect, "OpenAI request failed with HTTP 401: bad key"); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "OpenAI request failed with HTTP 401: bad key");
}

TEST(BlockingRun, ThrowingWorkGivesThePrefix) {
  struct Case {
    std::function<Text()> work;
    std::string text;
  };
  const Case cases[] = {
      {[]() -> Text { throw std::runtime_error("boom"); }, "background task failed: boom"},
      {[]() -> Text { throw 7; }, "background task failed: unknown error"},
  };
  for (const auto& c : cases) {
    auto r = blocking::run(c.work);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST(BlockingRun, RunsOffTheCallingThread) {
  auto caller = std::this_thread::get_id();
  auto r = blocking::run(
      [] { return std::expected<std::thread::id, std::string>(std::this_thread::get_id()); });
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(*r, caller);
}

// Counts arrivals; a work waits until all have arrived. The wait has a generous deadline only so
// that a broken pool fails the test instead of hanging it; the measure is the count, not a clock.
class Gate {
 public:
  explicit Gate(int expected) : expected_(expected) {}
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (++arrived_ == expected_) all_.notify_all();
    return all_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= expected_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  int arrived_ = 0;
  const int expected_;
};

// Twenty works that each wait until all twenty have started: they can only all finish when the
// pool runs them at once. A pool with a small fixed cap fails here.
TEST(BlockingRun, TwentyStalledWorksRunAtOnce) {
  constexpr int kWorks = 20;
  Gate gate(kWorks);
  std::vector<std::thread> callers;
  std::vector<Text> results(kWorks);
  for (int i = 0; i < kWorks; ++i) {
    callers.emplace_back([&, i] {
      results[i] = blocking::run([&, i]() -> Text {
        if (!gate.arrive_and_wait()) return std::unexpected("not all works ran at once");
        return "work " + std::to_string(i);
      });
    });
  }
  for (auto& t : callers)
    t.join();
  for (int i = 0; i < kWorks; ++i) {
    ASSERT_TRUE(results[i].has_value()) << results[i].error();
    EXPECT_EQ(*results[i], "work " + std::to_string(i));
  }
}

TEST(GrowablePool, GrowsForStalledJobsAndThreadsLeaveWhenIdle) {
  std::atomic<int> done{0};
  {
    pool::GrowablePool pool("test pool", 512, std::chrono::milliseconds(50));
    std::latch all_started(8);
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(pool.submit([&] {
        all_started.count_down();
        all_started.wait();
        ++done;
      }));
    }
    all_started.wait();
    EXPECT_GE(pool.thread_count(), 8u);
    // Idle threads leave after the idle time-out.
    for (int i = 0; i < 200 && pool.thread_count() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(pool.thread_count(), 0u);
  }
  EXPECT_EQ(done.load(), 8);
}

TEST(GrowablePool, AThrowingJobDoesNotStopThePool) {
  pool::GrowablePool pool("test pool", 4, std::chrono::milliseconds(50));
  testing::internal::CaptureStderr();
  std::latch ran(1);
  ASSERT_TRUE(pool.submit([] { throw std::runtime_error("bad\njob"); }));
  ASSERT_TRUE(pool.submit([&] { ran.count_down(); }));
  ran.wait();
  // Wait for the pool to drain before reading what it wrote.
  for (int i = 0; i < 200 && pool.thread_count() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[test pool] task failed: bad job\n"), std::string::npos) << err;
}

// Thrown by a task: tells when the pool is done handling it (its catch block has ended).
struct Handled : std::runtime_error {
  explicit Handled(std::shared_ptr<std::promise<void>> done)
      : std::runtime_error("task\nblew up"), done(std::move(done)) {}
  Handled(const Handled& other) : std::runtime_error(other), done(std::move(other.done)) {}
  ~Handled() override {
    if (done) done->set_value();
  }
  mutable std::shared_ptr<std::promise<void>> done;
};

constexpr std::chrono::seconds kWait{10};

TEST(SpawnTask, RunsOnTheTaskPoolAndSurvivesExceptions) {
  const auto caller = std::this_thread::get_id();
  using Ran = std::promise<std::thread::id>;

  // Off the calling thread; a task waiting for a later one does not hold it up.
  auto first = std::make_shared<Ran>(), second = std::make_shared<Ran>();
  framework::spawn_task([first, second] {
    auto other = second->get_future();
    if (other.wait_for(kWait) == std::future_status::ready)
      first->set_value(std::this_thread::get_id());
  });
  framework::spawn_task([second] { second->set_value(std::this_thread::get_id()); });
  auto first_ran = first->get_future();
  ASSERT_EQ(first_ran.wait_for(2 * kWait), std::future_status::ready);
  EXPECT_NE(first_ran.get(), caller);

  // A task that throws is reported on one line, and the tasks after it still run.
  testing::internal::CaptureStderr();
  auto handled = std::make_shared<std::promise<void>>();
  framework::spawn_task([handled] { throw Handled(handled); });
  const bool was_handled = handled->get_future().wait_for(kWait) == std::future_status::ready;
  auto later = std::make_shared<Ran>();
  framework::spawn_task([later] { later->set_value(std::this_thread::get_id()); });
  auto later_ran = later->get_future();
  const bool later_done = later_ran.wait_for(kWait) == std::future_status::ready;
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(was_handled);
  EXPECT_EQ(err, "[task pool] task failed: task blew up\n");
  ASSERT_TRUE(later_done);
  EXPECT_NE(later_ran.get(), caller);
}

}  // namespace
