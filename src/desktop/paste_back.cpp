/*
 * Pastes a text into another application through the clipboard: the text is written first, then
 * the target window is activated, its focus confirmed and Ctrl+V tapped. The popup path leaves the
 * text on the clipboard and its target stored. The inline path takes its target out of the shared
 * state, hides the palette before the activation and has a detached thread put the old clipboard
 * back. Both refuse a target that is absent, has no positive pid or is this process.
 */
#include "desktop/paste_back.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/state.hpp"
#include "desktop/window.hpp"
#include "platform/input.hpp"
#include "platform/pasteboard.hpp"

namespace paste_back {

namespace {

namespace pb = platform::pasteboard;
using std::chrono::milliseconds;

constexpr std::uint32_t kKeyV = 0x76;
constexpr int kConfirmTries = 5;
constexpr milliseconds kConfirmInterval{50};
constexpr milliseconds kFetchWait{1000};
// A target may ask for several targets in a row after the first one.
constexpr milliseconds kAfterFetch{120};

std::expected<void, std::string> paste_into(const state::SourceApp& target) {
  if (!platform::input::activate_window(target.pid, target.window))
    return std::unexpected(std::string("could not refocus source app"));
  // The window manager may name the window active while the keyboard focus is elsewhere: only the
  // focus tells where Ctrl+V goes.
  bool confirmed = false;
  // Sleeps before each look, so the focus gets from 50 ms up to 250 ms (5 tries of 50 ms) to
  // arrive, and the first match ends the wait.
  for (int i = 0; i < kConfirmTries && !confirmed; ++i) {
    std::this_thread::sleep_for(kConfirmInterval);
    confirmed = platform::input::input_focus_pid() == target.pid;
  }
  if (!confirmed) return std::unexpected(std::string("could not confirm the target app"));
  if (auto tapped = platform::input::tap_ctrl_key(kKeyV); !tapped)
    return std::unexpected("paste keystroke failed: " + tapped.error());
  return {};
}

bool usable(const std::optional<state::SourceApp>& target) {
  return target && target->pid > 0 && target->pid != static_cast<std::int32_t>(::getpid());
}

void restore(const std::optional<pb::PasteboardSnapshot>& snapshot) {
  if (snapshot) (void)pb::restore(*snapshot);
}

}  // namespace

std::expected<void, std::string> popup_paste_back(std::string_view text) {
  auto target = state::POPUP_SOURCE_PID.get();
  if (!usable(target)) return std::unexpected(std::string("no source app captured"));
  if (auto written = pb::write_text(text); !written)
    return std::unexpected("clipboard write failed: " + written.error().message);
  return paste_into(*target);
}

std::expected<void, std::string> inline_paste_back(std::string_view text,
                                                   const std::function<void()>& hide_palette) {
  // The exchange empties the slot even if a later step fails: a second call without a new capture
  // ends with "no source app captured".
  auto target = state::INLINE_SOURCE_PID.exchange(std::nullopt);
  if (!usable(target)) return std::unexpected(std::string("no source app captured"));
  std::optional<pb::PasteboardSnapshot> snapshot;
  // A failed snapshot does not stop the paste; `restore` then does nothing and the result stays on
  // the clipboard.
  if (auto saved = pb::snapshot(milliseconds(1000))) snapshot = std::move(*saved);
  // Read before the write, so a fetch that follows at once already moves the counter past this
  // value.
  const std::uint64_t served_before = pb::data_served();
  if (auto written = pb::write_text(text); !written)
    return std::unexpected("clipboard write failed: " + written.error().message);
  // Marks the clipboard state that is ours; the thread restores only while the count still equals
  // it.
  const std::uint64_t ours = pb::synced_change_count();

  if (hide_palette) hide_palette();
  state::TEXT_PALETTE_OPEN.store(false);
  if (auto pasted = paste_into(*target); !pasted) {
    restore(snapshot);
    return pasted;
  }
  // The target fetches the result when it handles Ctrl+V: the clipboard must still hold it then.
  auto later = [snapshot = std::move(snapshot), served_before, ours] {
    // Waits for the first fetch in 10 ms steps, then 120 ms more: a fetch seen at 40 ms leads to a
    // restore at about 160 ms, no fetch at all to one at about 1120 ms.
    auto end = std::chrono::steady_clock::now() + kFetchWait;
    while (pb::data_served() == served_before && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(milliseconds(10));
    std::this_thread::sleep_for(kAfterFetch);
    if (pb::synced_change_count() == ours) restore(snapshot);
  };
  // Starting a thread can throw. Ctrl+V has been sent by then, so the call still reports success.
  try {
    std::thread(std::move(later)).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "inline paste-back: the clipboard is not put back: %s\n", e.what());
  }
  return {};
}

void open_main_with_selection(framework::AppHandle& app, std::string_view text) {
  app.emit_to(window::kMainLabel, "open-with-selection", std::string(text));
  (void)app.window("inline_overlay").hide();
  state::TEXT_PALETTE_OPEN.store(false);
  window::show_popup(app);
}

}  // namespace paste_back
