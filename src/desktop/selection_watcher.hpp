// Turns a selection gesture into "a fresh selection is here": checks, in order, that the watcher
// is on, that the last report is 500 ms old, that no other check runs, that the application in
// front is neither this program, nor ignored, nor a terminal, that the user did not just copy and
// does not hold Ctrl; then captures the selection, keeps it for the inline palette and reports
// where the pointer is.
// Threads: the gesture handler runs on a thread of its own per gesture; the rest on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/state.hpp"

namespace selection_watcher {

struct WatcherConfig {
  bool inline_mode_enabled = true;
  bool inline_auto_show = true;
  std::uint32_t min_text_length = 1;
  std::vector<std::string> ignored_apps;  // lower-case names and ids
};

// Replaces the configuration whole; ignored entries are lower-cased, their order kept.
void update_watcher_config(WatcherConfig config);
WatcherConfig current_config();

// Whether a WM_CLASS class or instance names a terminal emulator (any letter case).
bool is_terminal(std::string_view wm_class);

// The application in front, as the checks see it.
struct FrontApp {
  std::int32_t pid = 0;
  std::uint64_t window = 0;
  std::string name;
  std::string id;
  std::string instance;  // WM_CLASS
  std::string wm_class;
  bool own = false;
};

// What the gesture handler reads and does; the desktop's own in production.
struct Desktop {
  std::function<std::optional<FrontApp>()> frontmost;
  std::function<bool()> own_window_focused;  // the X input focus is in one of our windows
  std::function<bool()> ctrl_held;
  // The selected text of `app`.
  std::function<std::optional<std::string>(const FrontApp& app)> capture;
  std::function<std::optional<std::pair<int, int>>()> pointer;
  std::function<void(const nlohmann::json& payload)> emit_detected;
};
Desktop system_desktop(std::function<void(const std::string&)> announce_self_write,
                       std::function<void(const nlohmann::json&)> emit_detected);

// When the last "selection-detected" went out, and whether a gesture is being checked.
extern std::atomic<std::uint64_t> LAST_EMIT_MS;
extern std::atomic<bool> PATH_B_BUSY;

// Runs the checks for one gesture and, when they pass, emits the "selection-detected" payload
// {x, y, rect_valid, length, app_name, source}.
void handle_gesture(const Desktop& desktop);

// The last captured selection and the application it came from (when known before and after).
struct LastSelection {
  std::string text;
  std::optional<state::SourceApp> source;
};
std::optional<LastSelection> last_selection();
void set_last_selection(std::optional<LastSelection> selection);

// The command capture_selection_for_click: the last gesture's selection, which also makes its
// application the inline paste-back target; "no selection" when there is none or it is blank.
std::expected<std::string, std::string> capture_selection_for_click();

}  // namespace selection_watcher
