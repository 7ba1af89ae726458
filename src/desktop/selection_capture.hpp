// Reads the text selected in the application in front: its PRIMARY selection when that
// application owns it, else (when allowed) by pressing Ctrl+C in it and reading the clipboard,
// after which the user's clipboard is put back as it was, every target of it. A clipboard holding
// data too large to keep is never risked: then there is no copy.
// Threads: any thread but the main one (it waits on the clipboard service and on the target).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace selection_capture {

// `frontmost_pid` is the application in front; `synthetic_copy` allows the Ctrl+C fallback (never
// for terminals, where Ctrl+C interrupts). `announce_self_write` receives the text the clipboard
// is about to get back, before the restore, when that text is not empty.
std::optional<std::string> capture_selection(
    std::int32_t frontmost_pid, bool synthetic_copy,
    const std::function<void(const std::string&)>& announce_self_write);

}  // namespace selection_capture
