// Auto-clear: empties the clipboard a set delay after the latest noted copy, unless the clipboard
// changed since that copy or the program's windows are in use when the delay runs out.
// Every noted copy starts its own timer with the copy's generation; a timer that finds a newer
// generation ends, so only the newest copy's timer can clear.
// Threads: the setters and note_copy on any thread (the commands call them on the main one);
// timers run beside them on threads of their own and call the desktop hooks there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace autoclear {

using Instant = std::chrono::steady_clock::time_point;

// Time as the timers see it: the steady clock in the program, a virtual clock in tests.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() = 0;
  virtual void sleep_for(std::chrono::seconds duration) = 0;
};
Clock& steady_clock();

// Longest delay a timer honours; a longer one waits this long (about 68 years), so no sleep or
// deadline overflows the clock.
inline constexpr std::uint64_t kMaxDelaySecs = 0x7fffffff;

// What the timers need of the desktop. Each hook may be called from a timer's thread.
struct Desktop {
  std::function<std::string()> clipboard_text;  // "" when it holds no text or cannot be read
  std::function<std::uint64_t()> change_count;  // grows with every clipboard owner change
  std::function<bool()> main_window_focused;    // a failed query counts as not focused
  std::function<void()> announce_clear;         // "clipboard-self-write" with "" to every window
  std::function<void()> clear_clipboard;        // failures ignored
  std::function<void(std::function<void()>)> start_timer;  // runs a timer on a thread of its own
};

class AutoClearState : public std::enable_shared_from_this<AutoClearState> {
 public:
  static std::shared_ptr<AutoClearState> create(Desktop desktop, Clock& clock = steady_clock());

  // Stored unchanged; 0 turns auto-clear off. Running timers see it at their next check.
  void set_clear_secs(std::uint64_t secs);
  // Whether the main window's page reports focus.
  void set_panel_open(bool open);
  // Notes a copy and starts its timer; nothing while the delay is 0.
  void note_copy();

  // The main window has focus, the page reports it open, or a floating palette is open.
  bool windows_in_use();

 private:
  struct Copy {
    std::uint64_t generation;
    std::string text;  // the clipboard text when the copy was noted ("" never clears)
    std::uint64_t change_count;
  };
  AutoClearState(Desktop desktop, Clock& clock);
  static void run_timer(std::weak_ptr<AutoClearState> weak, Copy copy);
  // Whether the timer of `copy` is still due to clear (once the delay has passed); nullopt ends it.
  std::optional<bool> check(const Copy& copy);
  // Empties the clipboard when it holds the copy's text and no other owner took it since.
  void clear_if_unchanged(const Copy& copy);

  Desktop desktop_;
  Clock& clock_;
  std::atomic<std::uint64_t> clear_secs_{0};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> panel_open_{false};
  std::mutex last_copy_mutex_;
  std::optional<Instant> last_copy_;
};

}  // namespace autoclear
