// The voice pill's window: showing it (summon or expand), toggling it from the voice shortcut and
// applying the size its page asks for, bounded before the window system sees it.
// Threads: the window operations on the main thread; VoicePillSize on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "framework/app.hpp"

namespace voice_window {

inline constexpr std::string_view kVoiceLabel = "voice";
// Logical pixels; the page asks for at most 560 x 480, anything beyond is a fault of the page.
inline constexpr double kMinSide = 1;
inline constexpr double kMaxSide = 4096;
// Milliseconds after a summon when the pill is centred once more, for the size its page reports.
inline constexpr unsigned kRecentreDelayMs = 400;

// Bumped by every summon; a delayed re-centring acts only while it still holds its summon's value.
inline std::atomic<std::uint64_t> SUMMON_GEN{0};

// A requested size in logical pixels: none when a side is not finite, else each side within
// kMinSide..kMaxSide.
std::optional<framework::Size> bounded_size(double width, double height);

// The last size the page asked for, already bounded.
class VoicePillSize {
 public:
  // Stores `size`; answers whether it differs from the stored one by more than half a pixel on
  // some side (always, for the first).
  bool store(double width, double height);
  std::optional<framework::Size> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::pair<double, double>> size_;
};

// Shows the pill: a summon when it was hidden ("voice-summon", centred now and after
// kRecentreDelayMs), else "voice-expand" without moving it. Problems go to standard error only.
void show_voice_pill(framework::AppHandle& app);
// The voice shortcut: a visible pill loses its recording and hides without an event; a hidden
// one is shown.
void toggle_voice_pill(framework::AppHandle& app);
// The command voice_set_size: stores the bounded size and resizes a visible pill when it changed.
// A size with a non-finite side is ignored.
void set_voice_size(framework::AppHandle& app, double width, double height);

}  // namespace voice_window
