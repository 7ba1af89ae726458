#include "desktop/selection_capture.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "base/state.hpp"
#include "base/text.hpp"
#include "platform/input.hpp"
#include "platform/pasteboard.hpp"

namespace selection_capture {

namespace {

namespace pb = platform::pasteboard;
using std::chrono::milliseconds;

constexpr std::uint32_t kKeyC = 0x63;
constexpr int kPolls = 34;
constexpr milliseconds kPollInterval{15};
constexpr milliseconds kLateCopyWait{1000};

bool blank(std::string_view text) {
  return text::trim_white_space(text).empty();
}

// Whether the clipboard offers data the snapshot could not keep, for its size or because its
// owner did not answer in time: the copy would replace that data for good, so the user's
// clipboard is left alone instead.
bool drops_data(const pb::PasteboardSnapshot& snapshot) {
  auto offered = pb::targets(pb::Selection::Clipboard, milliseconds(500));
  if (!offered) return offered.error().kind == pb::ErrorKind::Timeout;
  for (const std::string& target : *offered) {
    bool kept = std::any_of(snapshot.targets.begin(), snapshot.targets.end(),
                            [&](const pb::TargetData& t) { return t.target == target; });
    if (kept) continue;
    auto probe =
        pb::read_target(pb::Selection::Clipboard, target, milliseconds(500), pb::kSnapshotMaxBytes);
    if (!probe && (probe.error().kind == pb::ErrorKind::TooLarge ||
                   probe.error().kind == pb::ErrorKind::Timeout))
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> capture_selection(
    std::int32_t frontmost_pid, bool synthetic_copy,
    const std::function<void(const std::string&)>& announce_self_write) {
  // PRIMARY may be left over from another application: only the one in front counts.
  if (frontmost_pid > 0 && platform::input::selection_owner_pid("PRIMARY") == frontmost_pid) {
    auto text = pb::read_text(pb::Selection::Primary, milliseconds(150));
    if (text && !blank(*text)) return *text;
  }
  if (!synthetic_copy) return std::nullopt;

  auto previous = pb::read_text(pb::Selection::Clipboard, milliseconds(500));
  std::string previous_text = previous ? *previous : std::string();
  auto snapshot = pb::snapshot(milliseconds(1000));
  if (snapshot && drops_data(*snapshot)) return std::nullopt;
  const std::uint64_t start = state::now_ms();
  const std::uint64_t before = pb::synced_change_count();
  if (!platform::input::tap_ctrl_key(kKeyC)) return std::nullopt;

  std::uint64_t polled = before;
  for (int i = 0; i < kPolls && polled == before; ++i) {
    std::this_thread::sleep_for(kPollInterval);
    polled = pb::change_count();
  }
  std::optional<std::string> candidate;
  if (auto copied = pb::read_text(pb::Selection::Clipboard, milliseconds(500));
      copied && !blank(*copied) && *copied != previous_text)
    candidate = *copied;

  // Put back only our own change: a later owner (the user copying meanwhile) keeps the clipboard.
  auto put_back = [snapshot = std::move(snapshot), previous_text, start,
                   announce_self_write](std::uint64_t changed) {
    if (pb::synced_change_count() != changed || state::LAST_USER_COPY_MS.load() >= start) return;
    if (!previous_text.empty() && announce_self_write) announce_self_write(previous_text);
    if (snapshot)
      (void)pb::restore(*snapshot);
    else if (!previous_text.empty())
      (void)pb::write_text(previous_text);
  };
  if (polled != before) {
    put_back(polled);
  } else {
    // A slow application may still copy after the polling: its copy is put back when it lands.
    try {
      std::thread([put_back = std::move(put_back), before] {
        auto end = std::chrono::steady_clock::now() + kLateCopyWait;
        while (pb::change_count() == before && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(kPollInterval);
        if (std::uint64_t changed = pb::change_count(); changed != before) put_back(changed);
      }).detach();
    } catch (const std::system_error&) {
    }
  }
  return candidate;
}

}  // namespace selection_capture
