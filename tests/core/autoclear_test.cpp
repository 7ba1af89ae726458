#include "history/autoclear.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "base/state.hpp"

namespace {

using autoclear::Instant;
using std::chrono::seconds;

// Virtual time for real timer threads: a sleeper waits until the test moves the clock past its
// deadline, and the test moves it only while every timer is asleep or finished.
class VirtualClock final : public autoclear::Clock {
 public:
  Instant now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(seconds duration) override {
    std::unique_lock lock(mutex_);
    sleeps_.push_back(duration);
    if (released_) return;
    Sleeper& me = sleepers_.emplace_back(Sleeper{now_ + duration, false});
    --running_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return me.woken; });
    sleepers_.remove_if([&](const Sleeper& s) { return &s == &me; });
  }
  void thread_started() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void thread_finished() {
    std::lock_guard lock(mutex_);
    --running_;
    changed_.notify_all();
  }
  // Waits until no timer is running; false after a generous real-time limit.
  bool wait_idle() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return running_ == 0; });
  }
  // Moves on one second; the sleepers due by then wake at the next wake().
  void tick() {
    std::lock_guard lock(mutex_);
    now_ += seconds(1);
  }
  void wake() {
    std::lock_guard lock(mutex_);
    wake_due(false);
  }
  // Ends every sleep at once, now and later.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    wake_due(true);
  }
  long seconds_now() {
    std::lock_guard lock(mutex_);
    return static_cast<long>(std::chrono::duration_cast<seconds>(now_ - Instant{}).count());
  }
  std::vector<seconds> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  struct Sleeper {
    Instant deadline;
    bool woken;
  };
  void wake_due(bool all) {
    for (Sleeper& s : sleepers_) {
      if (!s.woken && (all || s.deadline <= now_)) {
        s.woken = true;
        ++running_;
      }
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Instant now_{};
  int running_ = 0;
  bool released_ = false;
  std::list<Sleeper> sleepers_;
  std::vector<seconds> sleeps_;
};

enum class Act {
  Copy,          // our copy: the clipboard gets the text, then the copy is noted
  OtherCopy,     // another client takes the clipboard with the text, not noted
  SetDelay,      // set_clear_secs(value)
  Focus,         // the main window gains (value 1) or loses (0) focus
  PanelOpen,     // set_panel_open(value)
  TextPalette,   // TEXT_PALETTE_OPEN = value
  ImagePalette,  // IMAGE_PALETTE_OPEN = value
};

struct Step {
  long at;
  Act act;
  std::string text = {};
  std::uint64_t value = 0;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  long run_for;
  std::optional<long> cleared_at;
};

class Desk {
 public:
  Desk() {
    state_ = autoclear::AutoClearState::create(
        autoclear::Desktop{
            .clipboard_text = [this] { return locked([&] { return clipboard_; }); },
            .change_count = [this] { return locked([&] { return changes_; }); },
            .main_window_focused = [this] { return locked([&] { return focused_; }); },
            .announce_clear =
                [this] { locked([&] { log_.push_back(stamp("announce with " + clipboard_)); }); },
            .clear_clipboard =
                [this] {
                  locked([&] {
                    clipboard_.clear();
                    ++changes_;
                    log_.push_back(stamp("clear"));
                  });
                },
            .start_timer =
                [this](std::function<void()> timer) {
                  clock_.thread_started();
                  threads_.emplace_back([this, timer = std::move(timer)] {
                    timer();
                    clock_.thread_finished();
                  });
                },
        },
        clock_);
  }
  ~Desk() {
    state_->set_clear_secs(0);
    clock_.release();
    for (std::thread& t : threads_)
      t.join();
    state::TEXT_PALETTE_OPEN.store(false);
    state::IMAGE_PALETTE_OPEN.store(false);
  }

  void apply(const Step& step) {
    switch (step.act) {
      case Act::Copy:
        take_clipboard(step.text);
        state_->note_copy();
        break;
      case Act::OtherCopy:
        take_clipboard(step.text);
        break;
      case Act::SetDelay:
        state_->set_clear_secs(step.value);
        break;
      case Act::Focus:
        locked([&] { focused_ = step.value != 0; });
        break;
      case Act::PanelOpen:
        state_->set_panel_open(step.value != 0);
        break;
      case Act::TextPalette:
        state::TEXT_PALETTE_OPEN.store(step.value != 0);
        break;
      case Act::ImagePalette:
        state::IMAGE_PALETTE_OPEN.store(step.value != 0);
        break;
    }
  }

  // Runs the steps in virtual time: the steps of a second come before the timers due then.
  bool run(const std::vector<Step>& steps, long run_for) {
    for (long t = 0; t <= run_for; ++t) {
      for (const Step& step : steps)
        if (step.at == t) apply(step);
      clock_.wake();
      if (!clock_.wait_idle()) return false;
      if (t < run_for) clock_.tick();
    }
    return clock_.wait_idle();
  }

  std::vector<std::string> log() {
    return locked([&] { return log_; });
  }
  std::size_t timers_started() const { return threads_.size(); }
  VirtualClock& clock() { return clock_; }

 private:
  template <class F>
  std::invoke_result_t<F> locked(F&& f) {
    std::lock_guard lock(mutex_);
    return f();
  }
  void take_clipboard(const std::string& text) {
    locked([&] {
      clipboard_ = text;
      ++changes_;
    });
  }
  std::string stamp(const std::string& what) {
    return std::to_string(clock_.seconds_now()) + " " + what;
  }

  VirtualClock clock_;
  std::mutex mutex_;
  std::string clipboard_;
  std::uint64_t changes_ = 0;
  bool focused_ = false;
  std::vector<std::string> log_;
  std::vector<std::thread> threads_;
  std::shared_ptr<autoclear::AutoClearState> state_;
};

TEST(AutoClear, Timing) {
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"clears after the delay", {{0, Act::SetDelay, "", 10}, {0, Act::Copy, "pw"}}, 30, 10},
      {"the shortest delay", {{0, Act::SetDelay, "", 1}, {0, Act::Copy, "pw"}}, 5, 1},
      {"second copy restarts the delay",
       {{0, Act::SetDelay, "", 10}, {0, Act::Copy, "a"}, {5, Act::Copy, "b"}},
       30,
       15},
      {"the same text copied again is a new copy",
       {{0, Act::SetDelay, "", 10}, {0, Act::Copy, "a"}, {7, Act::Copy, "a"}},
       30,
       17},
      {"main window focus holds the clear back",
       {{0, Act::SetDelay, "", 10},
        {0, Act::Copy, "pw"},
        {8, Act::Focus, "", 1},
        {20, Act::Focus, "", 0}},
       30,
       20},
      {"an open panel holds the clear back",
       {{0, Act::SetDelay, "", 10},
        {0, Act::Copy, "pw"},
        {2, Act::PanelOpen, "", 1},
        {14, Act::PanelOpen, "", 0}},
       30,
       14},
      {"the text palette holds the clear back",
       {{0, Act::SetDelay, "", 10},
        {0, Act::Copy, "pw"},
        {9, Act::TextPalette, "", 1},
        {12, Act::TextPalette, "", 0}},
       30,
       12},
      {"the image palette holds the clear back",
       {{0, Act::SetDelay, "", 10},
        {0, Act::Copy, "pw"},
        {9, Act::ImagePalette, "", 1},
        {13, Act::ImagePalette, "", 0}},
       30,
       13},
      {"other text copied elsewhere is kept",
       {{0, Act::SetDelay, "", 10}, {0, Act::Copy, "pw"}, {3, Act::OtherCopy, "mine"}},
       30,
       std::nullopt},
      {"the same text taken by another client is kept",
       {{0, Act::SetDelay, "", 10}, {0, Act::Copy, "pw"}, {3, Act::OtherCopy, "pw"}},
       30,
       std::nullopt},
      {"a copy without text never clears",
       {{0, Act::SetDelay, "", 10}, {0, Act::Copy, ""}},
       30,
       std::nullopt},
      {"delay set to 0 while waiting",
       {{0, Act::SetDelay, "", 10}, {0, Act::Copy, "pw"}, {5, Act::SetDelay, "", 0}},
       30,
       std::nullopt},
      {"delay raised while waiting",
       {{0, Act::SetDelay, "", 10}, {0, Act::Copy, "pw"}, {5, Act::SetDelay, "", 60}},
       70,
       60},
      {"delay lowered during the first sleep",
       {{0, Act::SetDelay, "", 60}, {0, Act::Copy, "pw"}, {5, Act::SetDelay, "", 10}},
       70,
       60},
      {"a huge delay saturates instead of wrapping",
       {{0, Act::SetDelay, "", huge}, {0, Act::Copy, "pw"}},
       30,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    ASSERT_TRUE(desk.run(c.steps, c.run_for));
    std::vector<std::string> expected;
    if (c.cleared_at) {
      std::string at = std::to_string(*c.cleared_at);
      std::string text;
      for (const Step& s : c.steps)
        if (s.act == Act::Copy) text = s.text;
      expected = {at + " announce with " + text, at + " clear"};
    }
    EXPECT_EQ(desk.log(), expected);
  }
}

TEST(AutoClear, DelayZeroNotesNothing) {
  Desk desk;
  ASSERT_TRUE(desk.run({{0, Act::Copy, "pw"}, {3, Act::SetDelay, "", 5}}, 20));
  EXPECT_EQ(desk.timers_started(), 0u);
  EXPECT_TRUE(desk.log().empty());
}

TEST(AutoClear, HugeDelaySleepsTheLongestDelay) {
  Desk desk;
  ASSERT_TRUE(desk.run(
      {{0, Act::SetDelay, "", std::numeric_limits<std::uint64_t>::max()}, {0, Act::Copy, "pw"}},
      2));
  EXPECT_EQ(desk.clock().sleeps(),
            std::vector<seconds>{seconds(static_cast<long>(autoclear::kMaxDelaySecs))});
}

}  // namespace
