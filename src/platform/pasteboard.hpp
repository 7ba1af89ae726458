// The X11 clipboard service: one thread with its own X connection reads CLIPBOARD and PRIMARY,
// owns CLIPBOARD for what the program writes or restores and keeps serving it until another
// client takes it over. Every call blocks the calling thread (any thread, the main one too) and
// never spins a main loop. The service starts on first use; without a display every call fails
// with ErrorKind::NoDisplay.
//
// What the service owns is answered from its own data, so reading it never waits on X. A
// selection owned by this process's GTK windows (a copy inside a web view) is answered by the
// main loop: read it from the main thread and the call waits for its time-out (OwnerInfo::pid
// tells such an owner).
//
// The CLIPBOARD text is read once per owner and ownership change, and callers that ask while it
// is being read wait for that read. A CLIPBOARD owner that lets a request time out is not asked
// again for a while: requests that would wait no longer than the one it missed fail with Timeout
// at once, for 2 s, then twice as long after each further miss, up to 16 s; an answer of any kind
// or a new copy by that owner ends the wait sooner. This process's own windows are always asked.
//
// After keep_copies() the service also acts as the desktop's clipboard manager: it reads each new
// owner's text (and image/png) as soon as it takes the clipboard, and when that owner goes away
// without a successor it takes CLIPBOARD and serves what it read, as a clipboard manager does.
// Reads of that owner's image/png are answered from this read (waiting for it while it runs), so a
// picture crosses the X connection once per copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::pasteboard {

enum class Selection { Clipboard, Primary };

enum class ErrorKind {
  NoDisplay,   // no X connection: $DISPLAY unset or refused, or the connection was lost
  Empty,       // nobody owns the selection
  NotOffered,  // the owner does not offer the target or refused to convert it
  Timeout,     // the owner did not answer in time
  TooLarge,    // the data is larger than the caller's limit
  Failed,      // anything else (ownership refused, bad input)
};

struct Error {
  ErrorKind kind;
  std::string message;  // never contains clipboard data
};

// The message of Empty and NotOffered errors.
inline constexpr std::string_view kNotAvailableMessage =
    "The clipboard contents were not available in the requested format or the clipboard is "
    "empty.";

// One target with its data. `type` is the X property type ("" = the target's own name) and
// `format` its item size in bits (8, 16 or 32); format 16/32 data holds packed 16/32-bit items in
// host byte order.
struct TargetData {
  std::string target;
  std::string data;
  std::string type = {};
  int format = 8;
};

// A copy of the CLIPBOARD targets, in the owner's order; empty = the clipboard was empty.
struct PasteboardSnapshot {
  std::vector<TargetData> targets;
};

struct OwnerInfo {
  std::uint64_t window = 0;  // the owner's X window
  std::uint32_t pid = 0;     // _NET_WM_PID of that window, 0 when it has none
  bool ours = false;         // owned by this service
};

// Largest data read_target and read_text accept by default.
inline constexpr std::size_t kDefaultMaxBytes = 256u << 20;
// Per-target size range a snapshot keeps.
inline constexpr std::size_t kSnapshotMaxBytes = 10u << 20;
// The largest text and image/png kept of a departed owner's copy. The text bound is the longest
// that 102,400 UTF-16 units take in UTF-8, the history's limit of a copied text.
inline constexpr std::size_t kKeptTextMaxBytes = 307'200;
inline constexpr std::size_t kKeptImageMaxBytes = kSnapshotMaxBytes;

// `timeout` bounds the whole call, including incremental (INCR) transfers of large data.

// The selection as UTF-8 text: UTF8_STRING, else text/plain;charset=utf-8, else STRING
// (Latin-1). Invalid UTF-8 from the owner is replaced with U+FFFD. No owner → Empty; no text
// target → NotOffered (both with kNotAvailableMessage).
std::expected<std::string, Error> read_text(Selection selection, std::chrono::milliseconds timeout);

// The target names the owner offers (its TARGETS list as it gives it).
std::expected<std::vector<std::string>, Error> targets(Selection selection,
                                                       std::chrono::milliseconds timeout);

// One target's data; data above `max_bytes` → TooLarge without transferring the rest.
std::expected<TargetData, Error> read_target(Selection selection, std::string_view target,
                                             std::chrono::milliseconds timeout,
                                             std::size_t max_bytes = kDefaultMaxBytes);

// The current owner, or nothing when the selection has none (or there is no display).
std::optional<OwnerInfo> owner(Selection selection);

// Owns CLIPBOARD with `text` as UTF8_STRING, STRING (Latin-1, '?' for other characters), TEXT,
// text/plain and text/plain;charset=utf-8. An empty text is served as an empty text.
std::expected<void, Error> write_text(std::string_view text);

// Owns CLIPBOARD serving these targets (TARGETS and TIMESTAMP are answered by the service and
// dropped from the list, as are repeated names). Large data goes out incrementally. An empty
// list gives up the clipboard, as clear() does.
std::expected<void, Error> write_targets(std::vector<TargetData> targets);

// Every CLIPBOARD target's data except TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS, DELETE and
// INSERT_*, keeping targets of 1 byte to kSnapshotMaxBytes; others are left out without notice.
// No owner → an empty snapshot. Fails only when the target list cannot be read.
std::expected<PasteboardSnapshot, Error> snapshot(std::chrono::milliseconds timeout);

// Owns CLIPBOARD serving the snapshot's non-empty targets; an empty snapshot empties the
// clipboard (no owner).
std::expected<void, Error> restore(const PasteboardSnapshot& snapshot);

// Empties CLIPBOARD: nobody owns it afterwards.
std::expected<void, Error> clear();

// Makes the service keep copies (see the top): from now on each new CLIPBOARD owner is read at
// once, off the caller's thread, and a departed owner's text and image/png stay on the clipboard.
// Takes the CLIPBOARD_MANAGER selection unless another client holds it, and then answers its
// SAVE_TARGETS requests (applications that hand their clipboard over on exit); while another
// client holds it, that manager keeps what departing owners leave.
std::expected<void, Error> keep_copies();

// Grows by one for every change of the CLIPBOARD owner (ours included) that the service has seen
// since it started; 0 without a display. Taking over a departed owner's copy is no change: the
// clipboard keeps its text.
std::uint64_t change_count();
// change_count() once every ownership change the X server reported before this call is counted.
// Blocks on the service briefly.
std::uint64_t synced_change_count();

// Requests for selection data sent to other clients since the service started; 0 without a
// display.
std::uint64_t requests_sent();

// Requests for CLIPBOARD data (any target but TARGETS and TIMESTAMP) this service answered with
// data since it started: another client fetched what the program put there.
std::uint64_t data_served();

// Whether the X server reports CLIPBOARD owner changes, so an unchanged change_count() means an
// unchanged clipboard.
bool tracks_changes();

}  // namespace platform::pasteboard
