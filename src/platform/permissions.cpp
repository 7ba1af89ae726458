/*
 * Works out which desktop capabilities the running session grants, from the environment and from
 * the X server itself. permission_status() first rules out Wayland by two variables, then opens
 * one private connection, runs the probes on it one after another, and discards every answer if
 * that connection broke on the way.
 */
#include "platform/permissions.hpp"

#include <cstdlib>
#include <string>

#include "platform/x11_util.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace platform::permissions {

namespace {

bool has_xtest(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == True;
}

bool has_xinput2(Display* display) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
  int major = 2, minor = 0;
  return XIQueryVersion(display, &major, &minor) == Success && major >= 2;
}

// One pixel of the root window; fails where the server refuses to hand out screen contents.
bool can_read_root(Display* display) {
  // A refusal is a protocol error; the handlers that open_display() installs swallow it, so it
  // arrives here as a null image.
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap);
  if (!image) return false;
  XDestroyImage(image);
  return !x11::connection_lost(display);
}

}  // namespace

bool is_wayland_session(const char* wayland_display, const char* session_type) {
  if (wayland_display && *wayland_display) return true;
  if (!session_type) return false;
  std::string type(session_type);
  // Folds ASCII letters only, whatever the locale: "Wayland" becomes "wayland", while "wayland "
  // with a trailing space stays different.
  for (char& c : type)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return type == "wayland";
}

PermissionStatus permission_status() {
  if (is_wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE")))
    return {};
  x11::DisplayPtr display = x11::open_display();
  if (!display) return {};
  PermissionStatus status;
  status.accessibility = has_xtest(display.get()) && has_xinput2(display.get());
  status.screen_recording = can_read_root(display.get());
  if (x11::connection_lost(display.get())) return {};
  return status;
}

}  // namespace platform::permissions
