// Global shortcuts and the inline overlay's window placement.
// Threads: clamp_overlay_position is pure (any thread); the shortcut functions run on the main
// thread, where their handlers run too.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace shortcuts {

// Keeps a window's top-left corner `proposed` (physical pixels) on `monitor`, for a window of
// `width` x `height` logical pixels: x within [mx, max(mx, mx + mw - ceil(sf*w) - 8)], y within
// [my, max(my, my + mh - ceil(sf*48) - ceil(sf*h) - 8)]. With no monitor it is unchanged.
// The caller picks the monitor: the one under the point, else the window's current one.
framework::Position clamp_overlay_position(framework::Position proposed, std::uint32_t width,
                                           std::uint32_t height,
                                           const std::optional<framework::Monitor>& monitor);

// What the four shortcuts do on a key press.
struct ShortcutActions {
  std::function<void()> panel;                 // bring up the main window
  std::function<void()> inline_mode;           // the inline palette on the current selection
  std::function<bool()> capture_overlay_open;  // checked before a capture starts
  std::function<void()> show_capture_overlay;  // start a screen capture
  std::function<void()> toggle_voice_pill;     // open or close the voice pill
};

// The system's shortcut registry: grab one combination, or release every one.
struct ShortcutRegistry {
  std::function<std::expected<void, std::string>(std::string_view text,
                                                 std::function<void()> on_press)>
      register_one;
  std::function<void()> unregister_all;
};

// The registry of the desktop (X key grabs).
ShortcutRegistry system_registry();

// Replaces the program's global shortcuts with panel, inline, capture and voice (an empty text
// registers none) and answers the status text. Texts are trimmed; two naming the same keys
// ("alt+v" and "Alt+V", "Shift+Alt+V" and "Alt+Shift+V") are refused and nothing changes. When
// the registry refuses one, the last set that registered completely is put back and the refusal
// is answered.
std::expected<std::string, std::string> register_global_shortcuts(
    const ShortcutRegistry& registry, const ShortcutActions& actions, std::string_view panel,
    std::string_view inline_mode, std::string_view capture, std::string_view voice);

// Switches the inline-mode shortcut's action on or off; it stays registered.
void set_inline_shortcut_enabled(bool enabled);

}  // namespace shortcuts
