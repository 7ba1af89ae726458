// Screen capture: opening and cancelling the capture overlay on the monitor under the pointer,
// the region, window and full-screen grabs that put a PNG on the clipboard and announce
// "capture-complete", and the image palette's window commands.
// Threads: the overlay and palette commands run on the main thread; the grabs run on task threads
// and hand every window operation to the main loop, waiting for it to be done.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/state.hpp"
#include "framework/app.hpp"

namespace capture {

inline constexpr std::string_view kOverlayLabel = "capture_overlay";
inline constexpr std::string_view kPaletteLabel = "image_palette";
inline constexpr std::string_view kInlineLabel = "inline_overlay";

// The answer of all three grabs.
struct CaptureResult {
  std::string png_base64;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct OverlayMonitorInfo {
  double logical_width = 0;
  double logical_height = 0;
  double scale_factor = 1;
};

// --- the overlay

// Opens the overlay unless it is open already, recording whether the main side (main window,
// tray, shortcut) or the image palette asked. What the capture shortcut calls.
void request_capture_overlay(framework::AppHandle& app, bool from_main);
// Opens the overlay; a failure goes to standard error and to "capture-error".
void show_capture_overlay(framework::AppHandle& app);
bool capture_overlay_already_open(framework::AppHandle& app);
// Brings the main window back once if an opening hid it. Any thread.
void restore_main_after_capture(framework::AppHandle& app);
// The command capture_overlay_cancel.
framework::Result capture_overlay_cancel(framework::AppHandle& app);
// The monitor of the latest opening, else the one under the pointer. Any thread.
std::expected<state::MonitorGeometry, std::string> overlay_or_cursor_geometry(
    framework::AppHandle& app);
// The monitor under the pointer, else the primary one. Any thread.
std::expected<state::MonitorGeometry, std::string> cursor_monitor_geometry(
    framework::AppHandle& app);
std::expected<OverlayMonitorInfo, std::string> get_overlay_monitor_info(framework::AppHandle& app);

// --- the grabs (task threads)

std::expected<CaptureResult, std::string> capture_region_grab(framework::AppHandle& app,
                                                              double logical_x, double logical_y,
                                                              double logical_w, double logical_h);
std::expected<CaptureResult, std::string> capture_window_grab(framework::AppHandle& app);
std::expected<CaptureResult, std::string> capture_fullscreen_grab(framework::AppHandle& app);

// Puts PNG bytes on the clipboard as image/png; the error is
// "write captured image to clipboard failed: …". Any thread; blocks on the clipboard service.
std::expected<void, std::string> write_png_to_clipboard(std::string png);

// --- the image palette

framework::Result image_palette_hide(framework::AppHandle& app);
framework::Result image_palette_resize(framework::AppHandle& app, std::uint32_t width,
                                       std::uint32_t height);
// Re-shows whichever floating palette is open (the inline one first) without moving the focus.
void raise_open_palette(framework::AppHandle& app);
// Hides both floating palettes and clears their flags. Any thread.
void hide_floating_palettes(framework::AppHandle& app);

// --- pure parts

// Rounded to the nearest integer, halves away from zero.
double nearest(double v);

// The region a grab takes, in logical points relative to the monitor's top-left corner, from the
// page's rectangle and the overlay's offset (dx, dy) from the monitor origin. A rectangle left of
// or above the monitor is moved onto it, then cut at the right and bottom edges.
struct Region {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Region&) const = default;
};
std::expected<Region, std::string> plan_region(double logical_x, double logical_y, double logical_w,
                                               double logical_h, double dx, double dy,
                                               const state::MonitorGeometry& monitor);
// The region in physical pixels of the desktop.
struct PixelRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};
PixelRect region_pixels(const Region& region, const state::MonitorGeometry& monitor);
// Where an image palette opened after a region grab goes: the region's top-left corner.
state::PhysicalPosition region_anchor(const Region& region, const state::MonitorGeometry& monitor);

// Names of system interface owners (docks, panels, desktops, the program itself) never captured.
bool is_system_ui_owner(std::string_view app_name);

struct WindowCandidate {
  std::uint64_t id = 0;
  std::int32_t pid = 0;
  std::string app_name;
  std::uint32_t width = 0, height = 0;  // physical pixels
};
// The window grab's choice: the source application's first window when the source counts, else
// the first window of another application; at least 40 x 40 logical points, no system UI.
std::optional<std::uint64_t> pick_window(const std::vector<WindowCandidate>& candidates,
                                         std::optional<std::int32_t> source_pid,
                                         std::int32_t own_pid, double scale);

// image_palette_resize's size clamp.
framework::Size clamp_palette_size(std::uint32_t width, std::uint32_t height);

}  // namespace capture
