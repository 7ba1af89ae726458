// The text clipboard commands: writing a text and reading the clipboard text with the application
// in front.
// Threads: any thread; every call blocks on the clipboard service (up to its time-out). The
// own-text callback keeps the main thread from waiting on its own windows.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/models.hpp"

namespace clipboard_commands {

// Owns the clipboard with `text` ("" empties it to an empty text). Errors: "clipboard error: …".
std::expected<void, std::string> write_clipboard(std::string_view text);

// The text this program's own windows put on the clipboard, read without asking the X server
// (which would wait on ourselves from the main thread); nothing when another client owns it.
using OwnClipboardText = std::function<std::optional<std::string>()>;
// Where the application in front comes from (apps::active_app in the program).
using ActiveApp = std::function<std::optional<models::InstalledApp>()>;

// The clipboard text (our own windows' text first) and, after a successful read, the active
// application. Without text: "clipboard error: The clipboard contents were not available in the
// requested format or the clipboard is empty."
std::expected<models::ClipboardSnapshot, std::string> read_clipboard_snapshot(
    const OwnClipboardText& own_text, const ActiveApp& active_app);

// A poll's answer: the snapshot, or nothing when the clipboard is unchanged since the caller's
// marker; `marker` names the contents read (nothing when owner changes cannot be seen).
struct SnapshotSince {
  std::optional<models::ClipboardSnapshot> snapshot;
  std::optional<std::uint64_t> marker;
};

// The current marker when it is `since` (0 never is): the clipboard is unchanged since the read
// that gave it. Costs no X request.
std::optional<std::uint64_t> unchanged_marker(std::uint64_t since);

// As read_clipboard_snapshot, but reads nothing when `since` is the current marker (0 never is),
// so an unchanged clipboard costs no transfer however large its text.
std::expected<SnapshotSince, std::string> read_clipboard_snapshot_since(
    const OwnClipboardText& own_text, const ActiveApp& active_app, std::uint64_t since);

}  // namespace clipboard_commands
