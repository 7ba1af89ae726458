// Listens to the desktop's pointer buttons and key presses (XInput 2 raw events on the root
// window), on a thread of its own with its own X connection. Listen only: the input still goes
// where it was going. Nothing here records which keys were pressed; it keeps which Shift and
// Control keys are down.
// Threads: start() from any thread; the sink runs on the watcher thread and must not block.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace platform::input_watch {

enum class InputKind { LeftDown, LeftUp, KeyDown };

struct InputEvent {
  InputKind kind = InputKind::LeftDown;
  int x = 0, y = 0;          // the pointer on the root window (physical pixels) for buttons
  std::uint32_t keysym = 0;  // for key presses: the key's keysym in the current layout
  bool shift = false;        // modifiers held at the time
  bool ctrl = false;
};

// Starts the watcher thread; it ends when the X connection breaks (one line on standard error).
// Fails, with the line to print, without a display or without XInput 2.1; `describe` receives one
// line on what the server offers before the thread starts.
std::expected<void, std::string> start(std::function<void(const InputEvent&)> sink,
                                       const std::function<void(const std::string&)>& describe);

}  // namespace platform::input_watch
