// The process-wide values that operations of several subsystems share. Atomics are
// read and written with sequentially consistent loads and stores (std::atomic's default); each
// guarded value has a mutex of its own, held only while that value is read or replaced.
// Threads: any thread; a guarded value blocks only while another thread reads or replaces it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace state {

// One value behind its own mutex. Never hold two of these at once.
template <class T>
class Guarded {
 public:
  constexpr Guarded() = default;
  constexpr explicit Guarded(T initial) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }
  // Reads or replaces the value under the lock; `f` may work out the new value there.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// A monitor's record, in physical pixels.
struct MonitorGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
  bool operator==(const MonitorGeometry&) const = default;
};

// Physical pixels.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

// The application a paste-back or window grab targets. X11 activates windows, not processes, so
// the window that was active is kept beside the process id (0: not known). The pid is the
// identity for comparisons.
struct SourceApp {
  std::int32_t pid = 0;
  std::uint64_t window = 0;  // X window id
  bool operator==(const SourceApp&) const = default;
};

extern std::atomic<bool> MAIN_SHOWN;                             // false
extern Guarded<std::optional<SourceApp>> POPUP_SOURCE_PID;       // none
extern Guarded<std::optional<SourceApp>> INLINE_SOURCE_PID;      // none
extern std::atomic<bool> INLINE_SHORTCUT_ENABLED;                // true
extern std::atomic<bool> TEXT_PALETTE_OPEN;                      // false
extern std::atomic<bool> IMAGE_PALETTE_OPEN;                     // false
extern Guarded<std::optional<SourceApp>> CAPTURE_SOURCE_PID;     // none
extern std::atomic<bool> CAPTURE_ORIGIN_IS_MAIN;                 // false
extern std::atomic<bool> MAIN_HIDDEN_FOR_CAPTURE;                // false
extern Guarded<std::optional<MonitorGeometry>> OVERLAY_MONITOR;  // none, never cleared
extern Guarded<std::optional<PhysicalPosition>> ICON_DRAG_BASE;  // none
extern std::atomic<std::uint64_t> LAST_USER_COPY_MS;             // 0
extern Guarded<std::string> CURRENT_LOCALE;                      // empty

// Milliseconds since the Unix epoch by the system clock; 0 if the clock reads before it.
std::uint64_t now_ms();

}  // namespace state
