// The shell's window helpers and commands: bringing the main window up, re-raising
// floating windows, fitting the main window's height, opening web addresses, quitting.
// Threads: main thread unless a function says otherwise; nothing here waits on another process.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace window {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr int kMinMainHeight = 560;      // logical pixels, the configured minimum height
inline constexpr int kMonitorReserve = 64;      // logical pixels of a monitor kept free
inline constexpr int kMaxWindowExtent = 32767;  // physical pixels: X11 coordinates are 16-bit

// Brings the main window up (unminimise, show, focus) and sets MAIN_SHOWN. Any thread.
void show_popup(framework::AppHandle& app);
// Puts a floating window back on top, even when its flag was already set. Any thread.
void force_topmost(framework::AppHandle& app, std::string_view label);
// The command show_main_window: show_popup.
framework::Result show_main_window(framework::AppHandle& app);
// Whether the main window has the focus; false when it cannot be asked within a short wait. Any
// thread (off the main thread it waits for the main loop's answer).
bool main_window_focused(framework::AppHandle& app);
// The command set_dock_icon_visible: the main window's taskbar entry; a failure goes to standard
// error only.
void set_dock_icon_visible(framework::AppHandle& app, bool visible);
// The main window's close request. With the tray icon shown by a tray host the window hides;
// otherwise the taskbar entry is the only way back (as the Dock icon is elsewhere), so the window
// is minimised and keeps it. Clears MAIN_SHOWN once done.
void close_main_window(framework::AppHandle& app, bool tray_icon_shown);
// Fits the main window's height to `height` logical pixels within its monitor and keeps its width.
framework::Result fit_main_window(framework::AppHandle& app, std::uint32_t height);
// Opens an http(s) address in the user's browser with xdg-open, without waiting for it.
framework::Result open_url(std::string_view url);
// The platform name the interface branches on.
std::string get_platform();
// Ends the program with status 0.
[[noreturn]] void quit_app(framework::AppHandle& app);
// Remembers the interface language (CURRENT_LOCALE), unchanged.
void set_locale(std::string_view locale);

// Pure parts, tested on their own.

// open_url's form and character checks, in that order.
framework::Result check_open_url(std::string_view url);
// fit_main_window's new logical size: `scale` is the window's, `inner_width` physical pixels,
// `monitor` the window's current monitor (physical pixels, its own scale).
framework::Size fitted_main_size(std::uint32_t height, int scale, int inner_width,
                                 const std::optional<framework::Monitor>& monitor);
// Where the main window's frame goes after its height changed: its top edge stays unless the
// frame (`frame_height` physical pixels, decorations included) would reach past the bottom of the
// work area; then it moves up just enough, never above the work area's top. nullopt when it stays
// where it is. Physical pixels.
std::optional<framework::Position> kept_main_position(framework::Position frame, int frame_height,
                                                      const std::optional<framework::Rect>& area);

}  // namespace window
