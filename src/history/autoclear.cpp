/*
 * Clears the clipboard a set delay after the latest noted copy by giving each noted copy a timer
 * that carries a snapshot of it. note_copy takes a new generation and records the time; run_timer
 * then sleeps, lets check decide between ending, waiting and clearing, and leaves the last to
 * clear_if_unchanged. Setters and timers share the state through atomics and a mutex.
 */
#include "history/autoclear.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/state.hpp"

namespace autoclear {

namespace {

using std::chrono::seconds;

class SteadyClock final : public Clock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(seconds duration) override { std::this_thread::sleep_for(duration); }
};

seconds saturated(std::uint64_t secs) {
  // The cap comes before the cast, since a value near 2^64 would otherwise become a negative delay
  // that is due at once.
  return seconds(static_cast<seconds::rep>(std::min(secs, kMaxDelaySecs)));
}

}  // namespace

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

std::shared_ptr<AutoClearState> AutoClearState::create(Desktop desktop, Clock& clock) {
  // The constructor is private, so make_shared cannot be used; shared ownership is what makes
  // weak_from_this work in note_copy.
  return std::shared_ptr<AutoClearState>(new AutoClearState(std::move(desktop), clock));
}

AutoClearState::AutoClearState(Desktop desktop, Clock& clock)
    : desktop_(std::move(desktop)), clock_(clock) {}

void AutoClearState::set_clear_secs(std::uint64_t secs) {
  clear_secs_.store(secs);
}

void AutoClearState::set_panel_open(bool open) {
  panel_open_.store(open);
}

bool AutoClearState::windows_in_use() {
  return desktop_.main_window_focused() || panel_open_.load() || state::IMAGE_PALETTE_OPEN.load() ||
         state::TEXT_PALETTE_OPEN.load();
}

void AutoClearState::note_copy() {
  if (clear_secs_.load() == 0) return;
  Copy copy{generation_.fetch_add(1) + 1, {}, 0};
  {
    std::lock_guard lock(last_copy_mutex_);
    last_copy_ = clock_.now();
  }
  // Text first: an owner change after the read then shows in the count, and the copy is kept.
  copy.text = desktop_.clipboard_text();
  copy.change_count = desktop_.change_count();
  desktop_.start_timer(
      [weak = weak_from_this(), copy = std::move(copy)]() mutable { run_timer(weak, copy); });
}

std::optional<bool> AutoClearState::check(const Copy& copy) {
  std::uint64_t delay = clear_secs_.load();
  if (delay == 0 || generation_.load() != copy.generation) return std::nullopt;
  std::optional<Instant> last;
  {
    std::lock_guard lock(last_copy_mutex_);
    last = last_copy_;
  }
  // Whole seconds, rounded down: 9.9 s counts as 9 and is not yet due for a delay of 10.
  seconds elapsed = last ? std::chrono::duration_cast<seconds>(clock_.now() - *last) : seconds(0);
  return elapsed >= saturated(delay) && !windows_in_use();
}

void AutoClearState::run_timer(std::weak_ptr<AutoClearState> weak, Copy copy) {
  // Used while the state is not held, so the clock must outlive the timers as well as the state.
  Clock* clock = nullptr;
  seconds sleep{};
  {
    auto self = weak.lock();
    if (!self) return;
    std::uint64_t delay = self->clear_secs_.load();
    if (delay == 0) return;
    clock = &self->clock_;
    sleep = saturated(delay);
  }
  // The state is not held while asleep: a state gone at the next look-up ends the timer.
  for (;;) {
    clock->sleep_for(sleep);
    auto self = weak.lock();
    if (!self) return;
    std::optional<bool> due = self->check(copy);
    if (!due) return;
    if (*due) {
      self->clear_if_unchanged(copy);
      return;
    }
    // Not due yet, because the delay was raised or a window is in use, so look again every second.
    sleep = seconds(1);
  }
}

void AutoClearState::clear_if_unchanged(const Copy& copy) {
  // A changed count ends it even when the same text was copied again.
  if (copy.text.empty() || desktop_.change_count() != copy.change_count) return;
  if (desktop_.clipboard_text() != copy.text) return;
  desktop_.announce_clear();
  desktop_.clear_clipboard();
}

}  // namespace autoclear
