/*
 * Turns raw input events into named selection gestures and passes them from the watcher to a
 * callback on another thread. The sink given to the input watcher feeds each event to the
 * classifier, whose only memory is the position of the last unreleased press. A copy ends there as
 * a timestamp in shared state, while the other gestures go through a mutex-guarded queue to the
 * forwarder thread.
 */
#include "desktop/gesture_watcher.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/state.hpp"
#include "platform/input.hpp"

namespace gesture_watcher {

namespace {

constexpr std::uint32_t kKeyA = 0x61, kKeyC = 0x63;
// The range test in feed relies on the four arrow keysyms being consecutive.
constexpr std::uint32_t kLeft = 0xff51, kDown = 0xff54;  // Left, Up, Right, Down in order

// The unbounded hand-over between the watcher thread and the forwarder.
struct Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Gesture> queue;
};

}  // namespace

// The sink queues neither None nor UserCopy, so the callback never receives the empty name.
std::string_view gesture_name(Gesture gesture) {
  switch (gesture) {
    case Gesture::MouseDragUp:
      return "mouse_drag_up";
    case Gesture::ShiftArrowUp:
      return "shift_arrow_up";
    case Gesture::CmdA:
      return "cmd_a";
    default:
      return "";
  }
}

Gesture Classifier::feed(const platform::input_watch::InputEvent& event) {
  using platform::input_watch::InputKind;
  switch (event.kind) {
    case InputKind::LeftDown:
      drag_start_ = std::pair{event.x, event.y};
      return Gesture::None;
    case InputKind::LeftUp: {
      // Taking the press out as it is read lets one press yield at most one drag.
      auto start = std::exchange(drag_start_, std::nullopt);
      if (!start) return Gesture::None;
      double dx = event.x - start->first, dy = event.y - start->second;
      // With a threshold of 5, a move of (3, 4) measures exactly 5 and counts, while (3, 3)
      // measures about 4.24 and does not.
      return std::hypot(dx, dy) >= threshold_px_ ? Gesture::MouseDragUp : Gesture::None;
    }
    case InputKind::KeyDown:
      if (event.shift && event.keysym >= kLeft && event.keysym <= kDown)
        return Gesture::ShiftArrowUp;
      if (event.ctrl && !event.shift && event.keysym == kKeyA) return Gesture::CmdA;
      if (event.ctrl && event.keysym == kKeyC) return Gesture::UserCopy;
      return Gesture::None;
  }
  return Gesture::None;
}

void spawn(int scale, std::function<void(std::string_view)> on_gesture) {
  auto channel = std::make_shared<Channel>();
  // A scale of 0 or less counts as 1, which keeps the threshold at 5 or more; scale 2 gives 10.
  auto classifier = std::make_shared<Classifier>(5.0 * std::max(1, scale));
  auto sink = [channel, classifier](const platform::input_watch::InputEvent& event) {
    Gesture g = classifier->feed(event);
    if (g == Gesture::None) return;
    if (g == Gesture::UserCopy) {
      std::uint64_t now = state::now_ms();
      if (!platform::input::consume_own_copy(now)) state::LAST_USER_COPY_MS.store(now);
      return;
    }
    {
      std::lock_guard lock(channel->mutex);
      channel->queue.push_back(g);
    }
    channel->ready.notify_one();
  };
  auto started = platform::input_watch::start(sink, [](const std::string& line) {
    std::fprintf(stderr, "[x11 gesture_watcher] pid=%d %s\n", static_cast<int>(::getpid()),
                 line.c_str());
  });
  if (!started) {
    std::fprintf(stderr, "[x11 gesture_watcher] %s\n", started.error().c_str());
    return;
  }
  // Emitting runs here, never in the watcher's loop.
  try {
    std::thread([channel, on_gesture = std::move(on_gesture)] {
      while (true) {
        std::unique_lock lock(channel->mutex);
        // The predicate catches a gesture queued before the wait began and ignores spurious
        // wakeups.
        channel->ready.wait(lock, [&] { return !channel->queue.empty(); });
        Gesture g = channel->queue.front();
        channel->queue.pop_front();
        // Released before the callback, so that a slow one does not block the sink on the mutex.
        lock.unlock();
        on_gesture(gesture_name(g));
      }
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "[x11 gesture_watcher] failed to spawn thread: %s\n", e.what());
    return;
  }
  std::fprintf(stderr, "[x11 gesture_watcher] listening to raw input on the root window\n");
}

}  // namespace gesture_watcher
