// What the X session offers in place of other desktops' privacy permissions: global input and
// paste-back need XTEST and XInput 2 on a real X11 server, screen capture needs root XGetImage.
// A Wayland session (the program then runs under XWayland) grants neither. Nothing here prompts
// the user or starts a program.
// Threads: any thread; each call opens and closes its own X connection.
#pragma once

#include <string_view>

namespace platform::permissions {

struct PermissionStatus {
  bool accessibility = false;     // XTEST and XInput 2 on an X11 session
  bool screen_recording = false;  // the root window can be read on an X11 session
};

// Whether the session is Wayland, from WAYLAND_DISPLAY (set and not empty) and XDG_SESSION_TYPE
// ("wayland", any case). Pure; the values are passed in (null: unset).
bool is_wayland_session(const char* wayland_display, const char* session_type);

// Asks $DISPLAY afresh; both false without a display or on Wayland.
PermissionStatus permission_status();

}  // namespace platform::permissions
