/*
 * Decides whether text selected in the application in front should be announced, captures it and
 * emits the detection. handle_gesture goes through its refusals first and captures last, because a
 * capture may press Ctrl+C in that application. It reaches the desktop only through the callbacks
 * of a Desktop, which system_desktop fills with the platform's calls. The text is stored with its
 * source application, and capture_selection_for_click later returns it and makes that source the
 * target of the inline paste-back.
 */
#include "desktop/selection_watcher.hpp"

#include <unistd.h>

#include <array>
#include <atomic>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "desktop/selection_capture.hpp"
#include "platform/apps.hpp"
#include "platform/input.hpp"

namespace selection_watcher {

namespace {

// Serves two waits: after an emitted detection and after the user's own copy.
constexpr std::uint64_t kQuietMs = 500;
constexpr std::uint32_t kControlL = 0xffe3;

state::Guarded<WatcherConfig> WATCHER_CONFIG;
state::Guarded<std::optional<LastSelection>> LAST_SELECTION;

// g_utf8_strdown needs valid UTF-8, so the text is repaired first. It returns a new allocation,
// which is copied and then released with g_free.
std::string lower(std::string_view text) {
  std::string valid = text::to_valid_utf8(text);
  gchar* down = g_utf8_strdown(valid.c_str(), static_cast<gssize>(valid.size()));
  std::string out(down);
  g_free(down);
  return out;
}

// Changes A to Z only and leaves other bytes alone, which is enough for comparing with the ASCII
// names of the terminal list.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Entries must already be lowercase, as update_watcher_config leaves them. The whole name has to
// match: "note" ignores an application called "Note" but not "Notebook". Empty names are skipped,
// so an application without a known name never matches an empty entry.
bool ignored(const WatcherConfig& config, const FrontApp& app) {
  std::array<std::string, 4> names{lower(app.name), lower(app.id), lower(app.instance),
                                   lower(app.wm_class)};
  for (const std::string& entry : config.ignored_apps)
    for (const std::string& name : names)
      if (!name.empty() && name == entry) return true;
  return false;
}

// With a stamp of 1000, a `now` of 1400 is too early and 1500 is quiet. A stamp later than `now`,
// as after the clock was set back, counts as quiet instead of blocking until the clock catches up.
bool quiet_since(std::uint64_t stamp, std::uint64_t now) {
  return now < stamp || now - stamp >= kQuietMs;
}

// Counts code points, not bytes, so the minimum length means the same in every script: a
// three-byte CJK character counts as 1. The loop ends because next_code_point moves `at` forward.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0, at = 0;
  while (at < text.size()) {
    text::next_code_point(text, at);
    ++n;
  }
  return n;
}

// Clears the busy flag on every way out of the checks.
struct BusyGuard {
  bool held = true;
  // May be called before the destructor. `held` keeps the flag from being cleared twice, which
  // could wipe out the claim of another gesture that began in between.
  void release() {
    if (held) PATH_B_BUSY.store(false);
    held = false;
  }
  ~BusyGuard() { release(); }
};

}  // namespace

std::atomic<std::uint64_t> LAST_EMIT_MS{0};
std::atomic<bool> PATH_B_BUSY{false};

void update_watcher_config(WatcherConfig config) {
  // Lowercased once here, so each gesture can compare entries by plain equality.
  for (std::string& entry : config.ignored_apps)
    entry = lower(entry);
  WATCHER_CONFIG.set(std::move(config));
}

WatcherConfig current_config() {
  return WATCHER_CONFIG.get();
}

bool is_terminal(std::string_view wm_class) {
  static constexpr std::array<std::string_view, 46> kTerminals{"gnome-terminal",
                                                               "gnome-terminal-server",
                                                               "org.gnome.terminal",
                                                               "org.gnome.console",
                                                               "kgx",
                                                               "org.gnome.ptyxis",
                                                               "ptyxis",
                                                               "kitty",
                                                               "alacritty",
                                                               "xterm",
                                                               "uxterm",
                                                               "urxvt",
                                                               "rxvt",
                                                               "urxvt-unicode",
                                                               "konsole",
                                                               "org.kde.konsole",
                                                               "xfce4-terminal",
                                                               "tilix",
                                                               "com.gexperts.tilix",
                                                               "terminator",
                                                               "org.wezfurlong.wezterm",
                                                               "wezterm",
                                                               "tabby",
                                                               "hyper",
                                                               "st",
                                                               "st-256color",
                                                               "lxterminal",
                                                               "mate-terminal",
                                                               "qterminal",
                                                               "foot",
                                                               "footclient",
                                                               "guake",
                                                               "yakuake",
                                                               "terminology",
                                                               "eterm",
                                                               "aterm",
                                                               "sakura",
                                                               "cool-retro-term",
                                                               "tilda",
                                                               "roxterm",
                                                               "deepin-terminal",
                                                               "io.elementary.terminal",
                                                               "com.mitchellh.ghostty",
                                                               "ghostty",
                                                               "blackbox",
                                                               "com.raggesilver.blackbox"};
  // Compared as a whole after trimming and lowercasing: "XTerm" is found, "xterm-custom" is not,
  // and an empty class is no terminal.
  std::string name = ascii_lower(text::trim_white_space(wm_class));
  for (std::string_view t : kTerminals)
    if (name == t) return true;
  return false;
}

Desktop system_desktop(std::function<void(const std::string&)> announce_self_write,
                       std::function<void(const nlohmann::json&)> emit_detected) {
  return {
      .frontmost = []() -> std::optional<FrontApp> {
        auto window = platform::apps::frontmost_window();
        if (!window) return std::nullopt;
        // Without a matching desktop entry, name and id stay empty and `own` stays false.
        // handle_gesture therefore also compares the pid with this process's own.
        FrontApp app{.pid = window->pid,
                     .window = window->window,
                     .name = {},
                     .id = {},
                     .instance = window->instance,
                     .wm_class = window->wm_class,
                     .own = false};
        if (auto known = platform::apps::identify(*window, platform::apps::desktop_entries())) {
          app.name = known->name;
          app.id = known->id;
          app.own = known->own;
        }
        return app;
      },
      .own_window_focused =
          [] {
            return platform::input::input_focus_pid() == static_cast<std::int32_t>(::getpid());
          },
      .ctrl_held = [] { return platform::input::key_held(kControlL); },
      .capture =
          [announce = std::move(announce_self_write)](const FrontApp& app) {
            // `true` allows the Ctrl+C fallback. That relies on the caller having turned terminals
            // away first, since Ctrl+C would interrupt what runs in them.
            return selection_capture::capture_selection(app.pid, true, announce);
          },
      .pointer = []() -> std::optional<std::pair<int, int>> {
        auto at = platform::input::pointer_position();
        if (!at) return std::nullopt;
        return std::pair{at->x, at->y};
      },
      .emit_detected = std::move(emit_detected),
  };
}

void handle_gesture(const Desktop& desktop) {
  WatcherConfig config = current_config();
  if (!config.inline_mode_enabled || !config.inline_auto_show) return;
  if (!quiet_since(LAST_EMIT_MS.load(), state::now_ms())) return;
  bool idle = false;
  // Claims the flag in one atomic step: of two overlapping gestures one goes on and the other
  // returns. The guard is created only after a successful claim, so the one that returns does not
  // clear the other's flag.
  if (!PATH_B_BUSY.compare_exchange_strong(idle, true)) return;
  BusyGuard busy;

  auto front = desktop.frontmost();
  if (!front || front->own || front->pid == static_cast<std::int32_t>(::getpid())) return;
  // Our palette can hold the X focus while the window manager still names the source app.
  if (state::TEXT_PALETTE_OPEN.load() || desktop.own_window_focused()) return;
  if (ignored(config, *front)) return;
  // Either part of the window's class may carry the listed name, so both are tried.
  if (is_terminal(front->wm_class) || is_terminal(front->instance)) return;
  if (!quiet_since(state::LAST_USER_COPY_MS.load(), state::now_ms())) return;
  // A Ctrl key the user is still holding would mix with the Ctrl+C that the capture may tap.
  if (desktop.ctrl_held()) return;

  auto text = desktop.capture(*front);
  if (!text) return;
  std::size_t length = scalar_count(*text);
  if (length < config.min_text_length) return;
  // The capture takes time and the user may have switched applications meanwhile. The source is
  // kept only if the same pid is still in front; otherwise the text is stored without one, and a
  // click on it leaves the inline paste-back without a target.
  auto after = desktop.frontmost();
  std::optional<state::SourceApp> source;
  if (front->pid > 0 && after && after->pid == front->pid)
    source = state::SourceApp{front->pid, front->window};
  // Stored before the emission, so a click that answers the event finds this text.
  set_last_selection(LastSelection{*text, source});

  auto at = desktop.pointer();
  // The checks that need the flag are over, so the next gesture need not wait for the emission.
  // The time since the last emission is then tested again with a fresh clock reading, as the
  // capture may have taken long.
  busy.release();
  std::uint64_t now = state::now_ms();
  if (!quiet_since(LAST_EMIT_MS.load(), now)) return;
  LAST_EMIT_MS.store(now);
  // Without a pointer position x and y are both 0. `rect_valid` is false because only a point is
  // known here, not the bounds of the selection.
  nlohmann::json payload = {
      {"x", at ? at->first : 0}, {"y", at ? at->second : 0},       {"rect_valid", false},
      {"length", length},        {"app_name", lower(front->name)}, {"source", "ctrl_c"}};
  if (desktop.emit_detected) desktop.emit_detected(payload);
}

std::optional<LastSelection> last_selection() {
  return LAST_SELECTION.get();
}

void set_last_selection(std::optional<LastSelection> selection) {
  LAST_SELECTION.set(std::move(selection));
}

std::expected<std::string, std::string> capture_selection_for_click() {
  auto last = last_selection();
  if (!last || text::trim_white_space(last->text).empty())
    return std::unexpected(std::string("no selection"));
  // Set even when the source is empty: that clears an older target, so this text cannot be pasted
  // into the application of an earlier selection. The error return above leaves the target as it
  // was.
  state::INLINE_SOURCE_PID.set(last->source);
  return last->text;
}

}  // namespace selection_watcher
