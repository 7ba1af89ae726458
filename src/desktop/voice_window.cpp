/*
 * Shows, toggles and resizes the voice pill, and keeps the size its page last asked for across a
 * hide. set_voice_size stores a request in the app's VoicePillSize and applies it at once only to
 * a visible pill; show_voice_pill reads it back on the next show. Showing and toggling hand
 * themselves to the main thread, while set_voice_size must already be called there. A summon takes
 * a new number from SUMMON_GEN and starts a timer that later compares that number with the
 * counter.
 */
#include "desktop/voice_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "desktop/voice_capture.hpp"
#include "desktop/window.hpp"

namespace voice_window {

namespace {

// Window requests belong to the main thread; a call from elsewhere hands itself over.
template <class F>
bool forwarded_to_main(F&& work) {
  // False lets the caller carry on itself; after true it must return, or the request would run
  // twice.
  if (framework::on_main_thread()) return false;
  framework::post_to_main(std::forward<F>(work));
  return true;
}

struct Recentre {
  framework::AppHandle* app;
  std::uint64_t generation;
};

// Only the latest summon re-centres, and only a pill that is still up.
gboolean recentre(gpointer data) {
  // Takes back the object show_voice_pill allocated, so each return path frees it.
  std::unique_ptr<Recentre> pending(static_cast<Recentre*>(data));
  // With summons 3 and 4 inside the delay, the timer holding 3 reads 4 and stops; only the later
  // one centres.
  if (SUMMON_GEN.load() != pending->generation) return G_SOURCE_REMOVE;
  framework::Window pill = pending->app->window(kVoiceLabel);
  if (pill.exists() && pill.is_visible()) (void)pill.center();
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<framework::Size> bounded_size(double width, double height) {
  // Must precede the clamp, which lets NaN through to lround.
  if (!std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
  auto side = [](double v) {
    // 0.2 gives 1, 300.5 gives 301 and 9000 gives 4096.
    return static_cast<int>(std::lround(std::clamp(v, kMinSide, kMaxSide)));
  };
  return framework::Size{side(width), side(height)};
}

bool VoicePillSize::store(double width, double height) {
  std::lock_guard lock(mutex_);
  bool changed =
      !size_ || std::max(std::abs(width - size_->first), std::abs(height - size_->second)) > 0.5;
  // Replaced even when the change is too small to count, so the next call compares with the latest
  // request.
  size_ = std::pair(width, height);
  return changed;
}

std::optional<framework::Size> VoicePillSize::get() const {
  std::lock_guard lock(mutex_);
  if (!size_) return std::nullopt;
  return bounded_size(size_->first, size_->second);
}

void show_voice_pill(framework::AppHandle& app) {
  if (forwarded_to_main([&app] { show_voice_pill(app); })) return;
  framework::Window pill = app.window(kVoiceLabel);
  if (!pill.exists()) {
    std::fprintf(stderr, "voice pill window not found\n");
    return;
  }
  // Read before show(), which would make the answer always visible.
  const bool was_hidden = !pill.is_visible();
  (void)pill.unminimize();
  if (auto shown = pill.show(); !shown) {
    std::fprintf(stderr, "failed to show voice pill: %s\n", shown.error().c_str());
    return;
  }
  window::force_topmost(app, kVoiceLabel);
  (void)pill.set_focus();
  // Before the centring, so that it centres the size the page last asked for.
  if (const VoicePillSize* size = app.state<VoicePillSize>())
    if (auto stored = size->get()) (void)pill.set_size(*stored);
  // No new generation here, so a re-centring still pending from the summon stays valid.
  if (!was_hidden) {
    app.emit_to(kVoiceLabel, "voice-expand", nullptr);
    return;
  }
  app.emit_to(kVoiceLabel, "voice-summon", nullptr);
  // fetch_add returns the old value; adding one gives this summon's own number.
  const std::uint64_t generation = SUMMON_GEN.fetch_add(1) + 1;
  (void)pill.center();
  // The page answers the summon with its new size within a few hundred milliseconds.
  g_timeout_add(kRecentreDelayMs, recentre, new Recentre{&app, generation});
}

void toggle_voice_pill(framework::AppHandle& app) {
  if (forwarded_to_main([&app] { toggle_voice_pill(app); })) return;
  framework::Window pill = app.window(kVoiceLabel);
  if (!pill.exists()) {
    std::fprintf(stderr, "voice pill window not found\n");
    return;
  }
  if (!pill.is_visible()) {
    show_voice_pill(app);
    return;
  }
  // Cancelled before hiding, so the recording ends even if the hide fails.
  if (auto* recorder = app.state<voice_capture::VoiceRecorder>()) recorder->cancel();
  if (auto hidden = pill.hide(); !hidden)
    std::fprintf(stderr, "failed to hide voice pill: %s\n", hidden.error().c_str());
}

void set_voice_size(framework::AppHandle& app, double width, double height) {
  auto bounded = bounded_size(width, height);
  if (!bounded) return;
  VoicePillSize* size = app.state<VoicePillSize>();
  if (!size) return;
  const bool changed =
      size->store(std::clamp(width, kMinSide, kMaxSide), std::clamp(height, kMinSide, kMaxSide));
  framework::Window pill = app.window(kVoiceLabel);
  if (changed && pill.exists() && pill.is_visible()) (void)pill.set_size(*bounded);
}

}  // namespace voice_window
