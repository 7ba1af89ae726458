// The desktop's view of applications: the frontmost X11 window and its process, the XDG desktop
// entries, and application icons from the icon theme.
//
// Identity of an application, the same for a running window and an installed entry:
//   id   = the desktop-file id ("org.gnome.TextEditor" for org.gnome.TextEditor.desktop,
//          "sub-x" for sub/x.desktop); a window without a desktop entry: its WM_CLASS instance
//          (else its class)
//   name = the entry's localized Name= (else the file stem, else "Unknown"); a window without
//          a desktop entry: its WM_CLASS class (else its instance)
//   path = the .desktop file for an entry; /proc/<pid>/exe for a window (null when unknown)
// A window is resolved to the first listed entry whose id equals _GTK_APPLICATION_ID, else whose
// StartupWMClass equals the WM_CLASS class or instance, else whose id (or, for a reverse-DNS id,
// its last component) equals the WM_CLASS instance or class; all but the first ignore case.
// Threads: any thread, except app_icon_png (main thread). Looking up the frontmost window blocks on
// the X server; desktop entries are read from disk and cached under a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::apps {

// What the frontmost top-level window says about itself.
struct WindowInfo {
  std::uint64_t window = 0;  // X window id
  std::int32_t pid = 0;      // _NET_WM_PID, 0 when missing
  std::string instance;      // WM_CLASS res_name
  std::string wm_class;      // WM_CLASS res_class
  std::string gtk_app_id;    // _GTK_APPLICATION_ID
  bool operator==(const WindowInfo&) const = default;
};

// A visible desktop entry of type Application.
struct DesktopEntry {
  std::string id;
  std::string name;
  std::string path;
  std::string startup_wm_class;
  bool operator==(const DesktopEntry&) const = default;
};

struct FrontmostApp {
  std::string name;
  std::string id;
  std::optional<std::string> path;
  std::int32_t pid = 0;
  std::uint64_t window = 0;
  bool own = false;  // one of this program's windows
  bool operator==(const FrontmostApp&) const = default;
};

// The active window (_NET_ACTIVE_WINDOW, else the top-level holding the input focus), or nothing
// without a display or an active window. Thread-safe.
std::optional<WindowInfo> frontmost_window();
// The frontmost window's _NET_WM_PID when greater than 0. The program itself is not excluded.
std::optional<std::int32_t> frontmost_pid();
// The frontmost window as an application, or nothing when it has neither a desktop entry nor a
// WM_CLASS.
std::optional<FrontmostApp> frontmost_app();

// Directories searched for desktop entries, in precedence order: $XDG_DATA_HOME/applications
// (default ~/.local/share), its flatpak exports, each $XDG_DATA_DIRS/applications (default
// /usr/local/share:/usr/share), then the system flatpak exports.
std::vector<std::string> application_dirs();
// The visible Application entries of those directories: directory by directory, files in name
// order, the first entry of an id winning (a hidden one hides later ones). Cached until a
// directory changes. Never runs anything.
std::vector<DesktopEntry> desktop_entries();

// The names (WM_CLASS class or instance, any case) that mark a window as this program's own; set
// by the program before the first lookup. Without them only the process id does.
void set_own_names(std::vector<std::string> names);
std::vector<std::string> own_names();

// The application a window stands for, resolved against `entries`.
std::optional<FrontmostApp> identify(const WindowInfo& window,
                                     const std::vector<DesktopEntry>& entries);

// PNG bytes of the icon of `path` at 64 x 64 px: a desktop entry's Icon=, or the icon of the file
// type for any other file. Nothing for a blank path or on any failure; a desktop entry or icon
// file that is not a regular file (a FIFO, a device) is a failure, found without waiting on it.
// Main thread.
std::optional<std::string> app_icon_png(std::string_view path);

}  // namespace platform::apps
