// The text clipboard commands: writing a text and reading the clipboard text with the application
// in front.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/models.hpp"

namespace clipboard_commands {

// Owns the clipboard with `text` ("" empties it to an empty text). Errors: "clipboard error: …".
std::expected<void, std::string> write_clipboard(std::string_view text);

// The clipboard text and, after a successful read, the active application. Without text:
// "clipboard error: The clipboard contents were not available in the requested format or the
// clipboard is empty."
std::expected<models::ClipboardSnapshot, std::string> read_clipboard_snapshot();
std::expected<models::ClipboardSnapshot, std::string> read_clipboard_snapshot(
    const std::function<std::optional<models::InstalledApp>()>& active_app);

}  // namespace clipboard_commands
