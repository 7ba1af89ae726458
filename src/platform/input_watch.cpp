#include "platform/input_watch.hpp"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <tuple>
#include <utility>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/x11_util.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace platform::input_watch {

namespace {

struct Watch {
  x11::DisplayPtr display;
  int opcode = 0;
  std::function<void(const InputEvent&)> sink;
};

std::optional<std::pair<int, int>> pointer(Display* d) {
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask))
    return std::nullopt;
  return std::pair{rx, ry};
}

// The logical button of a physical one (a left-handed mapping swaps 1 and 3).
int logical_button(Display* d, int physical) {
  unsigned char map[256] = {};
  int n = XGetPointerMapping(d, map, sizeof map);
  return physical >= 1 && physical <= n ? map[physical - 1] : physical;
}

void handle(Watch& w, const XIRawEvent& raw) {
  Display* d = w.display.get();
  XkbStateRec state{};
  XkbGetState(d, XkbUseCoreKbd, &state);
  InputEvent event;
  event.shift = (state.mods & ShiftMask) != 0;
  event.ctrl = (state.mods & ControlMask) != 0;
  if (raw.evtype == XI_RawKeyPress) {
    event.kind = InputKind::KeyDown;
    KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(raw.detail), state.group, 0);
    // Layouts without Latin letters still have them in the first group.
    if (sym == NoSymbol || (state.group != 0 && sym > 0xff))
      if (KeySym base = XkbKeycodeToKeysym(d, static_cast<KeyCode>(raw.detail), 0, 0)) sym = base;
    event.keysym = static_cast<std::uint32_t>(sym);
  } else {
    if (logical_button(d, raw.detail) != 1) return;
    event.kind = raw.evtype == XI_RawButtonPress ? InputKind::LeftDown : InputKind::LeftUp;
    if (auto at = pointer(d)) std::tie(event.x, event.y) = *at;
  }
  w.sink(event);
}

void run(Watch w) {
  Display* d = w.display.get();
  pollfd fd{ConnectionNumber(d), POLLIN, 0};
  while (true) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != w.opcode) continue;
      if (!XGetEventData(d, cookie)) continue;
      handle(w, *static_cast<XIRawEvent*>(cookie->data));
      XFreeEventData(d, cookie);
    }
    if (x11::connection_lost(d)) break;
    if (poll(&fd, 1, -1) < 0 && errno != EINTR) break;
    if (fd.revents & (POLLHUP | POLLERR)) break;
  }
  std::fprintf(stderr, "input watcher: the X connection ended; gestures are no longer seen\n");
}

}  // namespace

std::expected<void, std::string> start(std::function<void(const InputEvent&)> sink,
                                       const std::function<void(const std::string&)>& describe) {
  Watch w{x11::open_display(), 0, std::move(sink)};
  Display* d = w.display.get();
  if (!d) return std::unexpected(std::string("no X display; gesture watcher disabled"));
  int event_base = 0, error_base = 0;
  if (!XQueryExtension(d, "XInputExtension", &w.opcode, &event_base, &error_base))
    return std::unexpected(std::string("the X server has no XInput; gesture watcher disabled"));
  int major = 2, minor = 1;
  if (XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
    return std::unexpected("the X server offers XInput " + std::to_string(major) + "." +
                           std::to_string(minor) + ", not 2.1; gesture watcher disabled");
  int xtest_event = 0, xtest_error = 0, xtest_major = 0, xtest_minor = 0;
  bool xtest = XTestQueryExtension(d, &xtest_event, &xtest_error, &xtest_major, &xtest_minor);
  describe("XInput " + std::to_string(major) + "." + std::to_string(minor) +
           " xtest=" + (xtest ? "yes" : "no"));

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  XISetMask(bits, XI_RawKeyPress);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  XSync(d, False);
  try {
    std::thread(run, std::move(w)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("failed to spawn thread: ") + e.what());
  }
  return {};
}

}  // namespace platform::input_watch
