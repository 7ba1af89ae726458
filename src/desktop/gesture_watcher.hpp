// Recognises the gestures that end a text selection anywhere on the desktop (a left-button drag,
// Shift+arrow, Ctrl+A) and notes the user's own Ctrl+C. Listen only; never records keys.
// Threads: the classifier is pure; spawn starts a watcher thread and a forwarder thread, and the
// gesture callback runs on the forwarder.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "platform/input_watch.hpp"

namespace gesture_watcher {

enum class Gesture { None, MouseDragUp, ShiftArrowUp, CmdA, UserCopy };

// "mouse_drag_up", "shift_arrow_up", "cmd_a"; "" for the others.
std::string_view gesture_name(Gesture gesture);

// Turns input events into gestures. A release at least `threshold_px` (Euclidean) from the press
// before it is a drag; a release without a press is nothing.
class Classifier {
 public:
  explicit Classifier(double threshold_px) : threshold_px_(threshold_px) {}
  Gesture feed(const platform::input_watch::InputEvent& event);

 private:
  double threshold_px_;
  std::optional<std::pair<int, int>> drag_start_;
};

// Starts watching with a drag threshold of 5 logical pixels at `scale`. Each gesture's name goes
// to `on_gesture`; a Ctrl+C that this program did not post stamps LAST_USER_COPY_MS. Without an
// input watcher it prints why and returns: the program runs on without gestures.
void spawn(int scale, std::function<void(std::string_view)> on_gesture);

}  // namespace gesture_watcher
