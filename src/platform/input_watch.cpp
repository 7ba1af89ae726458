#include "platform/input_watch.hpp"

#include <poll.h>

#include <bitset>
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

// Shift and Control come from the key presses and releases in the order they happened: asking the
// server for its state when a press is handled reads a later state once the thread lags behind
// (a Shift+Down pressed and released at once would be a plain Down).
struct Watch {
  x11::DisplayPtr display;
  int opcode = 0;
  std::function<void(const InputEvent&)> sink;
  std::bitset<256> shift;  // keycodes that are Shift in the modifier map
  std::bitset<256> ctrl;   // and Control
  std::bitset<256> held;   // of those, the ones down now
};

void read_modifier_map(Watch& w) {
  w.shift.reset();
  w.ctrl.reset();
  XModifierKeymap* map = XGetModifierMapping(w.display.get());
  if (!map) return;
  for (int i = 0; i < map->max_keypermod; ++i) {
    if (KeyCode k = map->modifiermap[ShiftMapIndex * map->max_keypermod + i]) w.shift.set(k);
    if (KeyCode k = map->modifiermap[ControlMapIndex * map->max_keypermod + i]) w.ctrl.set(k);
  }
  XFreeModifiermap(map);
}

void read_held_keys(Watch& w) {
  char keys[32] = {};
  XQueryKeymap(w.display.get(), keys);
  w.held.reset();
  for (int k = 0; k < 256; ++k)
    if (keys[k / 8] & (1 << (k % 8))) w.held.set(static_cast<std::size_t>(k));
  w.held &= w.shift | w.ctrl;
}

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
  auto keycode = static_cast<std::size_t>(raw.detail & 0xff);
  if (raw.evtype == XI_RawKeyRelease) {
    w.held.reset(keycode);
    return;
  }
  if (raw.evtype == XI_RawKeyPress && (w.shift | w.ctrl).test(keycode)) w.held.set(keycode);
  XkbStateRec state{};
  XkbGetState(d, XkbUseCoreKbd, &state);
  // A locked or latched Shift (sticky keys) has no key held down.
  unsigned sticky = state.locked_mods | state.latched_mods;
  InputEvent event;
  event.shift = (w.held & w.shift).any() || (sticky & ShiftMask) != 0;
  event.ctrl = (w.held & w.ctrl).any() || (sticky & ControlMask) != 0;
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
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        if (event.xmapping.request == MappingModifier) read_modifier_map(w);
        continue;
      }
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
  Watch w{x11::open_display(), 0, std::move(sink), {}, {}, {}};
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
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  XSync(d, False);
  // After the selection: a key that goes down or up from here on arrives as an event.
  read_modifier_map(w);
  read_held_keys(w);
  try {
    std::thread(run, std::move(w)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("failed to spawn thread: ") + e.what());
  }
  return {};
}

}  // namespace platform::input_watch
