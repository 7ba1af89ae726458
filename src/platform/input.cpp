/*
 * Answers which process owns a window, selection or focus, reads keys and pointer, and raises
 * windows or types Ctrl combinations. Functions that talk to the X server each open their own
 * connection, so no display state carries over between calls. The owner lookups all end in one
 * helper that tries the X-Resource extension before the window property. The one thing shared
 * between calls is a mutex-guarded list of deadlines: a synthetic Ctrl+C adds an entry before its
 * keys are sent, and a later consume call takes it back out.
 */
#include "platform/input.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11_util.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace platform::input {

namespace {

// How long a noted copy stays pending: one noted at 1000 expires after 1300.
constexpr std::uint64_t kOwnCopyWindowMs = 300;

// Guards own_copy_deadlines, because noting and consuming may happen on different threads.
std::mutex own_copy_mutex;
std::vector<std::uint64_t> own_copy_deadlines;

// The server itself reports the pid here, so the window needs no property of its own. The loop
// stops at the first positive pid, and entries that carry none are passed over.
std::optional<std::int32_t> pid_by_xres(Display* d, Window w) {
  int event_base = 0, error_base = 0;
  if (!XResQueryExtension(d, &event_base, &error_base)) return std::nullopt;
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(d, 1, &spec, &count, &values) != Success) return std::nullopt;
  std::optional<std::int32_t> pid;
  for (long i = 0; i < count && !pid; ++i) {
    pid_t p = XResGetClientPid(&values[i]);
    if (p > 0) pid = static_cast<std::int32_t>(p);
  }
  XResClientIdsDestroy(count, values);
  return pid;
}

std::optional<std::int32_t> pid_by_property(Display* d, Window w) {
  Atom atom = XInternAtom(d, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(d, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &raw) != Success)
    return std::nullopt;
  // Owned before the checks, so the early returns below release the buffer too.
  x11::XPtr<unsigned char> owned(raw);
  if (!raw || format != 32 || count < 1) return std::nullopt;
  unsigned long value = 0;
  // Xlib hands format-32 items over as C longs, 8 bytes each on 64-bit systems, so a whole
  // unsigned long is copied rather than 4 bytes.
  std::memcpy(&value, raw, sizeof value);
  // The property is set by the client and can hold any number. Zero and values beyond the int32
  // range are refused, so the cast gives a positive pid.
  if (value == 0 || value > 0x7fffffff) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> pid_of(Display* d, Window w) {
  // Callers pass None straight through, for example when a selection has no owner.
  if (w == None) return std::nullopt;
  if (auto pid = pid_by_xres(d, w)) return pid;
  return pid_by_property(d, w);
}

// The modifier keys XTest must release so that only Ctrl reaches the target.
constexpr std::array<KeySym, 12> kModifierKeys{
    XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R,        XK_Alt_L,  XK_Alt_R, XK_Meta_L,
    XK_Meta_R,  XK_Super_L, XK_Super_R,   XK_ISO_Level3_Shift, XK_Hyper_L};

// `keys` is the 256-bit map from XQueryKeymap, one bit per keycode: code 50 is byte 6, bit 2. Code
// 0 is what XKeysymToKeycode gives for a keysym without a key, so it counts as not held.
bool held(const char keys[32], KeyCode code) {
  return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

// The keys the server counts as modifiers (Shift, Ctrl, Alt, Super, the locks, ...).
std::vector<KeyCode> modifier_codes(Display* d) {
  std::vector<KeyCode> codes;
  XModifierKeymap* map = XGetModifierMapping(d);
  if (!map) return codes;
  // The map has 8 rows of max_keypermod slots, one row per modifier, and unused slots are 0.
  for (int i = 0; i < 8 * map->max_keypermod; ++i)
    if (map->modifiermap[i] != 0) codes.push_back(map->modifiermap[i]);
  XFreeModifiermap(map);
  return codes;
}

// The windows of the window manager's stacking list, top-most first.
std::vector<Window> stacking_top_first(Display* d) {
  Atom atom = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  std::vector<Window> out;
  if (XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 4096, False, XA_WINDOW, &type, &format,
                         &count, &after, &raw) != Success)
    return out;
  x11::XPtr<unsigned char> owned(raw);
  if (!raw || format != 32) return out;
  const auto* ids = reinterpret_cast<const unsigned long*>(raw);
  // The property lists windows bottom to top, so it is walked backwards: three entries give
  // ids[2], ids[1], ids[0]. Testing i > 0 and reading i - 1 keeps the unsigned index from
  // wrapping.
  for (unsigned long i = count; i > 0; --i)
    out.push_back(static_cast<Window>(ids[i - 1]));
  return out;
}

bool window_manager_running(Display* d) {
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                         &count, &after, &raw) != Success)
    return false;
  x11::XPtr<unsigned char> owned(raw);
  return raw && format == 32 && count == 1;
}

}  // namespace

std::expected<void, std::string> activate_window(std::int32_t pid, std::uint64_t window) {
  // Signal 0 delivers nothing and only tests the pid. Zero and negative values are refused first
  // because kill() would take them as process groups.
  if (pid <= 0 || ::kill(pid, 0) != 0) return std::unexpected(std::string("the process is gone"));
  x11::DisplayPtr d = x11::open_display();
  if (!d) return std::unexpected(std::string("no X display"));
  Display* dpy = d.get();
  Window target = None;
  // Window ids can be reused by another client, so the id counts only while it still resolves to
  // `pid`. An unknown owner never compares equal.
  if (window != 0 && pid_of(dpy, static_cast<Window>(window)) == pid)
    target = static_cast<Window>(window);
  if (target == None)
    for (Window w : stacking_top_first(dpy))
      if (pid_of(dpy, w) == pid) {
        target = w;
        break;
      }
  if (target == None) return std::unexpected(std::string("the process has no window"));

  Window root = DefaultRootWindow(dpy);
  if (window_manager_running(dpy)) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // a pager-like request: not subject to focus-stealing rules
    event.xclient.data.l[1] = CurrentTime;
    // Window managers listen on the root window with these masks, which is how the request reaches
    // them although it names `target`.
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XRaiseWindow(dpy, target);
  } else {
    XRaiseWindow(dpy, target);
    XSetInputFocus(dpy, target, RevertToParent, CurrentTime);
  }
  // Requests sit in Xlib's buffer until now. The round trip gets them processed before the
  // connection closes and lets a broken one show. Success means the request was sent, not that the
  // window has the focus.
  XSync(dpy, False);
  if (x11::connection_lost(dpy)) return std::unexpected(std::string("the X connection was lost"));
  return {};
}

std::optional<PointerPosition> pointer_position() {
  x11::DisplayPtr d = x11::open_display();
  if (!d) return std::nullopt;
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(d.get(), DefaultRootWindow(d.get()), &root, &child, &rx, &ry, &wx, &wy, &mask))
    return std::nullopt;
  return PointerPosition{rx, ry};
}

bool key_held(std::uint32_t keysym) {
  x11::DisplayPtr d = x11::open_display();
  if (!d) return false;
  char keys[32] = {};
  XQueryKeymap(d.get(), keys);
  return held(keys, XKeysymToKeycode(d.get(), keysym));
}

bool wait_keys_released(std::chrono::milliseconds bound) {
  constexpr std::chrono::milliseconds kPoll{5};
  x11::DisplayPtr d = x11::open_display();
  if (!d) return true;
  // Read once, before polling, so each round costs a single keymap query.
  const std::vector<KeyCode> modifiers = modifier_codes(d.get());
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    char keys[32] = {};
    XQueryKeymap(d.get(), keys);
    bool any = false, other = false;
    for (int code = 0; code < 256; ++code) {
      if (!held(keys, static_cast<KeyCode>(code))) continue;
      any = true;
      if (std::find(modifiers.begin(), modifiers.end(), code) == modifiers.end()) other = true;
    }
    // Tested before the deadline, so even a bound of 0 looks at the keys once. With that bound,
    // Shift alone gives true, while Shift and A together give false.
    if (!any) return true;
    if (std::chrono::steady_clock::now() >= end) return !other;
    std::this_thread::sleep_for(kPoll);
  }
}

std::optional<std::int32_t> window_pid(std::uint64_t window) {
  x11::DisplayPtr d = x11::open_display();
  if (!d) return std::nullopt;
  return pid_of(d.get(), static_cast<Window>(window));
}

std::optional<std::int32_t> selection_owner_pid(std::string_view selection) {
  x11::DisplayPtr d = x11::open_display();
  if (!d) return std::nullopt;
  // A string_view need not end in a null byte, which XInternAtom requires, hence the copy.
  Atom atom = XInternAtom(d.get(), std::string(selection).c_str(), False);
  return pid_of(d.get(), XGetSelectionOwner(d.get(), atom));
}

std::optional<std::int32_t> input_focus_pid() {
  x11::DisplayPtr d = x11::open_display();
  if (!d) return std::nullopt;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d.get(), &focus, &revert);
  // Both are special values for "no focus" and "focus follows the pointer", not windows that could
  // be looked up.
  if (focus == None || focus == PointerRoot) return std::nullopt;
  return pid_of(d.get(), focus);
}

std::expected<void, std::string> tap_ctrl_key(std::uint32_t keysym) {
  x11::DisplayPtr d = x11::open_display();
  if (!d) return std::unexpected(std::string("no X display"));
  Display* dpy = d.get();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor))
    return std::unexpected(std::string("the X server has no XTEST extension"));
  KeyCode key = XKeysymToKeycode(dpy, keysym);
  KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L);
  if (key == 0 || ctrl == 0) return std::unexpected(std::string("no key gives this character"));

  char keys[32] = {};
  XQueryKeymap(dpy, keys);
  std::vector<KeyCode> released;
  for (KeySym m : kModifierKeys) {
    KeyCode code = XKeysymToKeycode(dpy, m);
    // Several keysyms can sit on one key, so a keycode already listed is skipped and gets one
    // release and one press.
    if (held(keys, code) && std::find(released.begin(), released.end(), code) == released.end())
      released.push_back(code);
  }
  for (KeyCode code : released)
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  // Noted before the keys go out, since a watcher on another thread could otherwise see the Ctrl+C
  // first and take it for the user's. The time is system-clock milliseconds, so consume_own_copy
  // must be given the same clock.
  if (keysym == XK_c)
    note_own_copy(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count()));
  // With Shift held and XK_c asked for, the full sequence is Shift up, Ctrl down, C down, C up,
  // Ctrl up, Shift down. A held Ctrl is also lifted first and pressed again last.
  XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
  XTestFakeKeyEvent(dpy, key, True, CurrentTime);
  XTestFakeKeyEvent(dpy, key, False, CurrentTime);
  XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
  for (KeyCode code : released)
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XSync(dpy, False);
  if (x11::connection_lost(dpy)) return std::unexpected(std::string("the X connection was lost"));
  return {};
}

void note_own_copy(std::uint64_t now_ms) {
  std::lock_guard lock(own_copy_mutex);
  own_copy_deadlines.push_back(now_ms + kOwnCopyWindowMs);
}

bool consume_own_copy(std::uint64_t now_ms) {
  std::lock_guard lock(own_copy_mutex);
  // An entry still counts at its exact deadline: one of 1300 is found at 1300 and dropped at 1301.
  std::erase_if(own_copy_deadlines, [now_ms](std::uint64_t d) { return d < now_ms; });
  if (own_copy_deadlines.empty()) return false;
  // Each note answers one consume, earliest noted first, so two quick copies need two calls to
  // clear.
  own_copy_deadlines.erase(own_copy_deadlines.begin());
  return true;
}

}  // namespace platform::input
