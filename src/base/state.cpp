/*
 * Defines the process-wide values that subsystems share, and the clock reading in milliseconds.
 * The initial values here are what a reader sees before the first store. Each value is
 * independent: nothing here updates two of them as one step.
 */
#include "base/state.hpp"

#include <chrono>

namespace state {

// Constant-initialised, so they exist before any other static runs.
constinit std::atomic<bool> MAIN_SHOWN{false};
constinit Guarded<std::optional<SourceApp>> POPUP_SOURCE_PID;
constinit Guarded<std::optional<SourceApp>> INLINE_SOURCE_PID;
constinit std::atomic<bool> INLINE_SHORTCUT_ENABLED{true};
constinit std::atomic<bool> TEXT_PALETTE_OPEN{false};
constinit std::atomic<bool> IMAGE_PALETTE_OPEN{false};
constinit Guarded<std::optional<SourceApp>> CAPTURE_SOURCE_PID;
constinit std::atomic<bool> CAPTURE_ORIGIN_IS_MAIN{false};
constinit std::atomic<bool> MAIN_HIDDEN_FOR_CAPTURE{false};
constinit Guarded<std::optional<MonitorGeometry>> OVERLAY_MONITOR;
constinit Guarded<std::optional<PhysicalPosition>> ICON_DRAG_BASE;
constinit std::atomic<std::uint64_t> LAST_USER_COPY_MS{0};
constinit Guarded<std::string> CURRENT_LOCALE;

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
  // number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace state
