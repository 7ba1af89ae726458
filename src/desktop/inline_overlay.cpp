/*
 * Runs one window in two forms, a small icon and a text palette opened on the current selection.
 * The shortcut path reads the desktop on a task thread, then posts the result to the main loop,
 * which sizes, places, fills and shows the palette. The other path shows the icon first and later
 * enlarges it in place. TEXT_PALETTE_OPEN tells the two forms apart, and every move goes through
 * place, which takes a physical position and a logical size.
 */
#include "desktop/inline_overlay.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/state.hpp"
#include "base/try.hpp"
#include "desktop/capture.hpp"
#include "desktop/overlay_panel.hpp"
#include "desktop/selection_capture.hpp"
#include "desktop/selection_watcher.hpp"
#include "desktop/shortcuts.hpp"
#include "desktop/window.hpp"
#include "history/apps.hpp"
#include "platform/apps.hpp"
#include "platform/capture.hpp"
#include "platform/input.hpp"
#include "platform/pasteboard.hpp"

namespace inline_overlay {

namespace {

using capture::kInlineLabel;

framework::Result not_found() {
  return std::unexpected(std::string("inline_overlay window not found"));
}

// Pins a 64-bit result to the 32-bit range instead of letting it wrap: 2147483647 + 12 stays
// 2147483647.
std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The monitor holding `at`, else the one the window is on.
std::optional<framework::Monitor> monitor_for(const framework::Window& window,
                                              framework::Position at) {
  const int scale = std::max(1, window.scale_factor());
  if (auto list = platform::capture::monitors())
    if (auto rect = platform::capture::monitor_at(*list, {at.x, at.y}))
      return framework::Monitor{rect->x, rect->y, static_cast<int>(rect->width),
                                static_cast<int>(rect->height), scale};
  // Reached when the monitor list cannot be read or no monitor contains the point.
  return window.current_monitor();
}

// Moves the window to `at` (physical), kept inside its monitor for a `size` (logical) window.
framework::Result place(framework::Window& window, framework::Position at, framework::Size size) {
  framework::Position kept = shortcuts::clamp_overlay_position(
      at, static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height),
      monitor_for(window, at));
  // The framework places windows in logical pixels.
  const double scale = std::max(1, window.scale_factor());
  // Floor rounds negative coordinates the same way as positive ones: at scale 2, -3 becomes -2,
  // where the cast alone would give -1.
  return window.set_position(
      {static_cast<int>(std::floor(kept.x / scale)), static_cast<int>(std::floor(kept.y / scale))});
}

// Held from an accepted shortcut until its main-loop step ends, so that a second press during the
// slow reading is dropped.
std::atomic<bool> inline_mode_running{false};

// The longest wait for the shortcut's keys to be let go before the selection is read.
constexpr std::chrono::milliseconds kShortcutReleaseWait{1000};

// Steps after the desktop was read; the first failure ends them, earlier steps stay done.
framework::Result open_text_palette(framework::AppHandle& app, const InlineInput& input) {
  // Both checks come before the window is touched, so a missing pointer or window leaves it as it
  // was.
  if (!input.pointer) return std::unexpected(std::string("could not read cursor position"));
  framework::Window overlay = app.window(kInlineLabel);
  if (!overlay.exists()) return not_found();
  overlay_panel::make_inline_overlay_nonactivating(app);
  (void)overlay.unminimize();
  TRY(overlay.set_size(kPaletteOpenSize));
  // The target is 12 physical pixels right of and below the pointer, before clamping: (500, 300)
  // gives (512, 312).
  TRY(place(overlay, offset(*input.pointer, 12, 12), kPaletteOpenSize));
  app.emit_to(kInlineLabel, "inline-overlay-config", inline_config(input));
  TRY(overlay.show());
  window::force_topmost(app, kInlineLabel);
  overlay_panel::raise_palette_key(app);
  // Set last, so that after a failed step the next shortcut tries to open again instead of raising
  // a palette that never appeared.
  state::TEXT_PALETTE_OPEN.store(true);
  return {};
}

}  // namespace

// Blocks the calling thread: up to one second for the clipboard, up to one more for the key
// release, plus the selection capture.
InlineInput read_inline_input(std::optional<std::string> own_clipboard,
                              const std::function<void(const std::string&)>& announce_self_write) {
  InlineInput input;
  auto front = platform::apps::frontmost_window();
  // A press in one of our own windows leaves no target: pasting back would paste into ourselves.
  const bool own = front && front->pid == static_cast<std::int32_t>(::getpid());
  if (front && front->pid > 0 && !own) input.source = state::SourceApp{front->pid, front->window};
  // Stored even when empty, which clears the source left by an earlier run.
  state::INLINE_SOURCE_PID.set(input.source);

  std::string clipboard;
  // The clipboard is read before the capture below, because a posted Ctrl+C can replace its
  // contents. If the read fails, the fallback text stays empty.
  if (own_clipboard) {
    clipboard = std::move(*own_clipboard);
  } else if (auto read = platform::pasteboard::read_text(platform::pasteboard::Selection::Clipboard,
                                                         std::chrono::seconds(1))) {
    clipboard = std::move(*read);
  }
  // Ctrl+C interrupts in a terminal, and this program has no selection to copy.
  bool synthetic = front && !own && !selection_watcher::is_terminal(front->wm_class) &&
                   !selection_watcher::is_terminal(front->instance);
  // The shortcut's key grab keeps the keyboard until its key is let go: a Ctrl+C sent before then
  // comes back to this program instead of reaching the application.
  if (synthetic) synthetic = platform::input::wait_keys_released(kShortcutReleaseWait);
  std::optional<std::string> selection;
  if (front && !own)
    selection = selection_capture::capture_selection(front->pid, synthetic, announce_self_write);
  input.captured = selection.has_value();
  // Only a missing selection falls back to the clipboard; an empty string that was returned still
  // counts as captured.
  input.text = selection ? std::move(*selection) : std::move(clipboard);

  // An unreadable pointer is left unset here, and open_text_palette turns it into the error.
  if (auto at = platform::input::pointer_position())
    input.pointer = framework::Position{at->x, at->y};
  input.source_app = apps::active_app();
  return input;
}

// Both diagnostics derive from one flag, so exactly one of them is true; usedCurrentClipboard is
// true even if the clipboard gave no text.
nlohmann::json inline_config(const InlineInput& input) {
  nlohmann::json source = nullptr;
  if (input.source_app) {
    const models::InstalledApp& a = *input.source_app;
    source = {{"name", a.name},
              {"id", a.id},
              {"path", a.path ? nlohmann::json(*a.path) : nlohmann::json(nullptr)}};
  }
  return {{"icon", nullptr},
          {"selection", input.text},
          {"sourceApp", source},
          {"diagnostics",
           {{"capturedViaCtrlC", input.captured}, {"usedCurrentClipboard", !input.captured}}}};
}

void invoke_inline_mode(framework::AppHandle& app) {
  // An open palette is only raised; its text is not read again.
  if (state::TEXT_PALETTE_OPEN.load()) {
    capture::raise_open_palette(app);
    return;
  }
  // The exchange tests and sets in one step. It must follow the check above, whose early return
  // would otherwise leave the flag set for good.
  if (inline_mode_running.exchange(true)) return;
  if (state::IMAGE_PALETTE_OPEN.load()) {
    if (framework::Window palette = app.window(capture::kPaletteLabel); palette.exists())
      (void)palette.hide();
    state::IMAGE_PALETTE_OPEN.store(false);
  }
  // The program's own clipboard text is fetched here on the calling thread, before the task
  // starts. The app is captured by reference and must outlive both the task and the posted step.
  framework::spawn_task([&app, own = framework::own_clipboard_text()]() mutable {
    InlineInput input = read_inline_input(std::move(own), [&app](const std::string& text) {
      app.emit("clipboard-self-write", text);
    });
    framework::post_to_main([&app, input = std::move(input)] {
      if (auto opened = open_text_palette(app, input); !opened) {
        std::fprintf(stderr, "inline_mode: %s\n", opened.error().c_str());
        app.emit("inline-mode-error", opened.error());
      }
      // Cleared on success and failure alike, and only after TEXT_PALETTE_OPEN is set, so no
      // shortcut slips between the two guards.
      inline_mode_running.store(false);
    });
  });
}

framework::Size icon_size(bool hint) {
  return hint ? framework::Size{296, 56} : framework::Size{52, 52};
}

// Subtracting in 64 bits avoids overflow at the lowest coordinates, and negative results become 0:
// (100, 30) gives (82, 0).
framework::Position icon_origin(std::int32_t x, std::int32_t y) {
  return {saturate(std::max<std::int64_t>(0, std::int64_t{x} - 18)),
          saturate(std::max<std::int64_t>(0, std::int64_t{y} - 42))};
}

// Clamping before the cast keeps huge values from turning negative: 100 x 1000 becomes 160 x 720.
framework::Size palette_size(std::uint32_t width, std::uint32_t height) {
  return {static_cast<int>(std::clamp<std::uint32_t>(width, 160, 640)),
          static_cast<int>(std::clamp<std::uint32_t>(height, 80, 720))};
}

// Rounds to the nearest logical pixel, never below 1: 105 at scale 2 is 52.5 and gives 53, and 0
// gives 1.
std::uint32_t logical_extent(int physical, int scale) {
  const double logical = std::round(static_cast<double>(physical) / std::max(1, scale));
  return logical < 1 ? 1u : static_cast<std::uint32_t>(logical);
}

framework::Position offset(framework::Position base, std::int32_t dx, std::int32_t dy) {
  return {saturate(std::int64_t{base.x} + dx), saturate(std::int64_t{base.y} + dy)};
}

// An open palette of either kind wins: the icon request then only raises it and reports success.
framework::Result show_icon(framework::AppHandle& app, std::int32_t x, std::int32_t y,
                            std::string_view icon, bool hint) {
  if (state::TEXT_PALETTE_OPEN.load() || state::IMAGE_PALETTE_OPEN.load()) {
    capture::raise_open_palette(app);
    return {};
  }
  framework::Window overlay = app.window(kInlineLabel);
  if (!overlay.exists()) return not_found();
  overlay_panel::make_inline_overlay_nonactivating(app);
  // Cleared before the window is shown, as hide also does; the palette openings call
  // raise_palette_key instead.
  overlay_panel::PALETTE_KEY_ALLOWED.store(false);
  (void)overlay.unminimize();
  const framework::Size size = icon_size(hint);
  TRY(overlay.set_size(size));
  TRY(place(overlay, icon_origin(x, y), size));
  app.emit_to(kInlineLabel, "inline-overlay-icon-mode", nlohmann::json{{"icon", icon}});
  state::TEXT_PALETTE_OPEN.store(false);
  TRY(overlay.show());
  window::force_topmost(app, kInlineLabel);
  return {};
}

framework::Result swap_to_palette(framework::AppHandle& app, std::string_view selection,
                                  std::string_view icon) {
  framework::Window overlay = app.window(kInlineLabel);
  if (!overlay.exists()) return not_found();
  // An unreadable position falls back to the default one rather than failing the swap.
  const framework::Position at = overlay.outer_position().value_or(framework::Position{});
  TRY(overlay.set_size(kPaletteOpenSize));
  // Placed again at the same point because the larger palette may not fit where the icon did.
  TRY(place(overlay, at, kPaletteOpenSize));
  window::force_topmost(app, kInlineLabel);
  app.emit_to(kInlineLabel, "inline-overlay-config",
              nlohmann::json{{"icon", icon}, {"selection", selection}, {"sourceApp", nullptr}});
  overlay_panel::raise_palette_key(app);
  state::TEXT_PALETTE_OPEN.store(true);
  return {};
}

framework::Result resize(framework::AppHandle& app, std::uint32_t width, std::uint32_t height) {
  framework::Window overlay = app.window(kInlineLabel);
  if (!overlay.exists()) return not_found();
  const framework::Size size = palette_size(width, height);
  TRY(overlay.set_size(size));
  // The move is best effort: the new size already stands, so a failure here is not reported.
  // Placing the window at its own position pulls a grown palette back inside the monitor.
  if (auto at = overlay.outer_position()) (void)place(overlay, *at, size);
  return {};
}

framework::Result drag_begin(framework::AppHandle& app) {
  framework::Window overlay = app.window(kInlineLabel);
  if (!overlay.exists()) return not_found();
  const framework::Position at = TRY(overlay.outer_position());
  state::ICON_DRAG_BASE.set(state::PhysicalPosition{at.x, at.y});
  return {};
}

framework::Result drag_to(framework::AppHandle& app, std::int32_t dx, std::int32_t dy) {
  framework::Window overlay = app.window(kInlineLabel);
  if (!overlay.exists()) return not_found();
  std::optional<state::PhysicalPosition> base = state::ICON_DRAG_BASE.get();
  // Without a drag_begin, the first move takes the current position as its base and keeps it for
  // the following ones.
  if (!base) {
    const framework::Position at = TRY(overlay.outer_position());
    base = state::PhysicalPosition{at.x, at.y};
    state::ICON_DRAG_BASE.set(base);
  }
  // The window reports physical pixels while place expects a logical size, hence the conversion.
  const framework::Size outer = TRY(overlay.outer_size());
  const int scale = std::max(1, overlay.scale_factor());
  const framework::Size logical{static_cast<int>(logical_extent(outer.width, scale)),
                                static_cast<int>(logical_extent(outer.height, scale))};
  // The deltas count from the base, not from the previous call: with a base x of 100, dx 10 and
  // then 25 give 110 and then 125.
  return place(overlay, offset({base->x, base->y}, dx, dy), logical);
}

// Without this, the next drag_to lacking a drag_begin would jump back to the old base.
void drag_end() {
  state::ICON_DRAG_BASE.set(std::nullopt);
}

framework::Result hide(framework::AppHandle& app) {
  // A failed hide returns here with the flags untouched, so the palette still counts as open. A
  // missing window is no error, and the state is cleared all the same.
  if (framework::Window overlay = app.window(kInlineLabel); overlay.exists()) TRY(overlay.hide());
  overlay_panel::PALETTE_KEY_ALLOWED.store(false);
  app.emit_to(kInlineLabel, "inline-overlay-hidden", nullptr);
  state::TEXT_PALETTE_OPEN.store(false);
  return {};
}

}  // namespace inline_overlay
