/*
 * Writes clipboard text and reads it as a snapshot paired with the active application, turning
 * platform errors into display strings. A read asks own_text first and goes to the platform only
 * when that has nothing. Callers can pass back the marker of an earlier read to avoid reading an
 * unchanged clipboard again.
 */
#include "history/clipboard_commands.hpp"

#include <chrono>

#include "base/error.hpp"
#include "base/try.hpp"
#include "platform/pasteboard.hpp"

namespace clipboard_commands {

namespace {

namespace pb = platform::pasteboard;
using namespace std::chrono_literals;

constexpr auto kReadTimeout = 1000ms;

std::string clipboard_error(const pb::Error& error) {
  return ParvelinError::clipboard(error.message).display();
}

}  // namespace

std::expected<void, std::string> write_clipboard(std::string_view text) {
  if (auto written = pb::write_text(text); !written) {
    return std::unexpected(clipboard_error(written.error()));
  }
  return {};
}

std::expected<models::ClipboardSnapshot, std::string> read_clipboard_snapshot(
    const OwnClipboardText& own_text, const ActiveApp& active_app) {
  if (auto own = own_text()) return models::ClipboardSnapshot{std::move(*own), active_app()};
  auto text = pb::read_text(pb::Selection::Clipboard, kReadTimeout);
  if (!text) {
    pb::Error error = text.error();
    // Every way of finding no text reads as the one no-text message the pages look for.
    if (error.kind == pb::ErrorKind::Empty || error.kind == pb::ErrorKind::NotOffered) {
      error.message = std::string(pb::kNotAvailableMessage);
    }
    return std::unexpected(clipboard_error(error));
  }
  return models::ClipboardSnapshot{std::move(*text), active_app()};
}

std::optional<std::uint64_t> unchanged_marker(std::uint64_t since) {
  // A marker is the change count plus one: count 7 matches 8, and a count of 0 gives 1, leaving 0
  // free for a caller with no marker yet.
  if (!pb::tracks_changes() || pb::change_count() + 1 != since) return std::nullopt;
  return since;
}

std::expected<SnapshotSince, std::string> read_clipboard_snapshot_since(
    const OwnClipboardText& own_text, const ActiveApp& active_app, std::uint64_t since) {
  // Taken before the read: a change during it shows as a new marker on the next call.
  std::optional<std::uint64_t> marker;
  if (pb::tracks_changes()) marker = pb::change_count() + 1;
  // An empty snapshot with the same marker means unchanged; neither the text nor the active
  // application is looked up.
  if (marker && *marker == since) return SnapshotSince{std::nullopt, marker};
  auto snapshot = TRY(read_clipboard_snapshot(own_text, active_app));
  return SnapshotSince{std::move(snapshot), marker};
}

}  // namespace clipboard_commands
