// The inline overlay's window: hidden, the small icon beside a fresh selection, or the text
// palette; showing, swapping, resizing, dragging and hiding it, always kept inside the monitor
// it is on.
// Threads: main thread; the pure parts anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/models.hpp"
#include "base/state.hpp"
#include "framework/app.hpp"

namespace inline_overlay {

// What inline mode reads from the desktop before the palette opens.
struct InlineInput {
  std::optional<state::SourceApp> source;      // the application in front; never this program
  std::string text;                            // the selection, else the clipboard's text
  bool captured = false;                       // `text` is a selection captured just now
  std::optional<framework::Position> pointer;  // physical pixels
  std::optional<models::InstalledApp> source_app;
};
// Reads it; `own_clipboard` is the text our own windows put on the clipboard, read beforehand on
// the main thread. Before a synthetic copy it waits (a second at most) for the keys still held
// from the shortcut to be let go; with a key other than a modifier held beyond that it reads
// PRIMARY only. Blocks: never on the main thread.
InlineInput read_inline_input(std::optional<std::string> own_clipboard,
                              const std::function<void(const std::string&)>& announce_self_write);
// The inline-mode shortcut: an open text palette is only raised again; otherwise the image
// palette closes and the text palette opens at the pointer with the selection (or the
// clipboard's text), holding the keyboard. Failures go to standard error and to
// "inline-mode-error". Main thread; the desktop is read on a task thread meanwhile, and presses
// during that time are ignored.
void invoke_inline_mode(framework::AppHandle& app);

// Shows the icon near (x, y) physical pixels; "inline-overlay-icon-mode" tells the page `icon`.
// While a palette is open it is re-raised instead and the icon stays away.
framework::Result show_icon(framework::AppHandle& app, std::int32_t x, std::int32_t y,
                            std::string_view icon, bool hint);
// Grows the icon into the palette where it is and gives it the keyboard.
framework::Result swap_to_palette(framework::AppHandle& app, std::string_view selection,
                                  std::string_view icon);
// Logical size, clamped to the palette's range; the window then moves back inside its monitor
// when it can.
framework::Result resize(framework::AppHandle& app, std::uint32_t width, std::uint32_t height);
// Dragging: the position where it began, then offsets (physical pixels) from it.
framework::Result drag_begin(framework::AppHandle& app);
framework::Result drag_to(framework::AppHandle& app, std::int32_t dx, std::int32_t dy);
void drag_end();
// Hides the overlay (a missing window is fine) and tells the page "inline-overlay-hidden".
framework::Result hide(framework::AppHandle& app);

// Pure parts, tested on their own.

inline constexpr framework::Size kPaletteOpenSize{360, 320};

// The icon's logical size; the first-use hint needs room for its text.
framework::Size icon_size(bool hint);
// Where the icon goes for a selection ending at (x, y): up and left of it, never negative.
framework::Position icon_origin(std::int32_t x, std::int32_t y);
// The palette's logical size range: 160..640 x 80..720.
framework::Size palette_size(std::uint32_t width, std::uint32_t height);
// The "inline-overlay-config" payload of inline mode.
nlohmann::json inline_config(const InlineInput& input);
// A physical extent in whole logical pixels, at least 1.
std::uint32_t logical_extent(int physical, int scale);
// base + (dx, dy), held to 32-bit range.
framework::Position offset(framework::Position base, std::int32_t dx, std::int32_t dy);

}  // namespace inline_overlay
