// Reading the screen: the RandR monitors, the pointer, the top-level windows front to back and
// the pixels of a rectangle of the root window, all in physical pixels of the X screen.
// Every call opens a private X connection, so X errors stay on it and never end the process.
// Threads: any thread; each call blocks on the X server.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace platform::capture {

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct MonitorInfo {
  Rect rect;
  bool primary = false;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// 8-bit red, green, blue, alpha (always 255) per pixel, rows top to bottom, no padding.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// A managed top-level window as the window manager lists it.
struct WindowInfo {
  std::uint64_t id = 0;
  std::int32_t pid = 0;  // _NET_WM_PID, 0 when missing
  std::string app_name;  // WM_CLASS class, else its instance; empty when missing
  Rect rect;             // the client area in root coordinates
};

// The RandR monitors; without RandR monitors, the whole screen as one primary monitor.
std::expected<std::vector<MonitorInfo>, std::string> monitors();

// The pointer on the root window.
std::expected<Point, std::string> pointer_position();

// The first monitor holding `point`, else the primary one, else nothing.
std::optional<Rect> monitor_at(const std::vector<MonitorInfo>& monitors, Point point);

// `rect` cut to a screen of `width` x `height` starting at 0,0; nothing when no pixel is left.
std::optional<Rect> clip_to_screen(Rect rect, std::uint32_t width, std::uint32_t height);

// The pixels of `rect` on the root window, clipped to the screen first (XShm when the server
// shares memory with us, else XGetImage). Fails when nothing of it lies on the screen.
std::expected<Image, std::string> grab(Rect rect);

// Top-level windows from the front to the back (_NET_CLIENT_LIST_STACKING, else the root's
// children), leaving out unmapped ones, those on another desktop and docks, desktops and
// notifications.
std::expected<std::vector<WindowInfo>, std::string> windows_front_to_back();

}  // namespace platform::capture
