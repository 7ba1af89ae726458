// The pointer and keyboard of the X display: their state, the processes behind windows and
// selections, and synthetic Ctrl+key presses (XTest).
// Threads: any thread; each call opens its own X connection and blocks briefly on the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform::input {

struct PointerPosition {
  int x = 0, y = 0;  // physical pixels on the root window
};

// Where the pointer is; nothing without a display.
std::optional<PointerPosition> pointer_position();

// Whether the key of `keysym` is held down now.
bool key_held(std::uint32_t keysym);

// Waits up to `bound` until no key is held. Answers false when a key other than a modifier is
// still down then: a key grab may still hold the keyboard, and a synthetic key press would
// merge with that key. Held modifiers alone are fine (tap_ctrl_key lifts them).
bool wait_keys_released(std::chrono::milliseconds bound);

// The process of the X client that created `window` (X-Resource extension, else the window's
// _NET_WM_PID); nothing when neither tells.
std::optional<std::int32_t> window_pid(std::uint64_t window);
// The process owning the selection named `selection` ("PRIMARY", "CLIPBOARD").
std::optional<std::int32_t> selection_owner_pid(std::string_view selection);
// The process owning the window that holds the keyboard focus.
std::optional<std::int32_t> input_focus_pid();

// Brings the application `pid` to the front: `window` when it still exists and belongs to `pid`,
// else that process's top-most window in the window manager's stacking list. Asks the window
// manager (_NET_ACTIVE_WINDOW), or sets the input focus itself when none runs. Fails when the
// process is gone or has no window.
std::expected<void, std::string> activate_window(std::int32_t pid, std::uint64_t window);

// Presses Ctrl+<key of keysym> through XTest: modifiers the user holds are released first and
// pressed again afterwards, so the target sees Ctrl and the key alone. Fails without a display,
// without XTest, or when no key gives `keysym`.
std::expected<void, std::string> tap_ctrl_key(std::uint32_t keysym);

// A Ctrl+C this process posted, remembered for a short while so the input watcher can tell it
// from the user's own copy. consume answers (and forgets) whether one is pending at `now_ms`.
void note_own_copy(std::uint64_t now_ms);
bool consume_own_copy(std::uint64_t now_ms);

}  // namespace platform::input
