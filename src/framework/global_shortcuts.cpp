/*
 * Turns accelerator texts into modifier bits plus a keysym and holds them as passive key grabs on
 * the X root window. Registering parses the text, connects to the display on first use, works out
 * a keycode and an X modifier mask, and asks the server for one grab per lock-key state. Key
 * events come back through a GDK filter, which looks them up in the same list of grabs and runs
 * the stored handler. That list, the display and the Num Lock bit sit in one Registry without a
 * mutex.
 */
#include "framework/global_shortcuts.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "base/text.hpp"
#include "base/try.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace framework::global_shortcuts {

namespace {

// Leaves bytes outside A to Z alone, so the bytes of a multi-byte UTF-8 character pass through
// unchanged whatever the locale.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
  // The size test comes first because this form of std::equal reads as many characters from b as a
  // has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::optional<unsigned> modifier_named(std::string_view name) {
  struct Entry {
    std::string_view name;
    unsigned bit;
  };
  // Aliases share one bit, so "Cmd+K" and "Super+K" parse to equal combos.
  static constexpr std::array<Entry, 7> kModifiers{{{"ctrl", kCtrl},
                                                    {"control", kCtrl},
                                                    {"alt", kAlt},
                                                    {"shift", kShift},
                                                    {"meta", kSuper},
                                                    {"cmd", kSuper},
                                                    {"super", kSuper}}};
  for (const Entry& e : kModifiers)
    if (same_name(name, e.name)) return e.bit;
  return std::nullopt;
}

std::optional<std::uint32_t> key_named(std::string_view name) {
  struct Entry {
    std::string_view name;
    std::uint32_t keysym;
  };
  static constexpr std::array<Entry, 15> kKeys{{{"space", XK_space},
                                                {"arrowup", XK_Up},
                                                {"arrowdown", XK_Down},
                                                {"arrowleft", XK_Left},
                                                {"arrowright", XK_Right},
                                                {"enter", XK_Return},
                                                {"escape", XK_Escape},
                                                {"tab", XK_Tab},
                                                {"backspace", XK_BackSpace},
                                                {"delete", XK_Delete},
                                                {"home", XK_Home},
                                                {"end", XK_End},
                                                {"pageup", XK_Page_Up},
                                                {"pagedown", XK_Page_Down},
                                                {"insert", XK_Insert}}};
  for (const Entry& e : kKeys)
    if (same_name(name, e.name)) return e.keysym;
  // Needs two characters, so a lone "F" falls through to the letter key below.
  if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
    unsigned n = 0;
    for (char c : name.substr(1)) {
      // Testing n before it grows keeps it from overflowing on long digit strings: "F2450" reaches
      // 245 after three digits and is refused at the fourth.
      if (c < '0' || c > '9' || n > 24) return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    // "F5" gives XK_F1 + 4; the test of name[1] refuses a leading zero as in "F05".
    if (n >= 1 && n <= 24 && name[1] != '0') return XK_F1 + (n - 1);
    return std::nullopt;
  }
  // One character: Latin-1 keysyms equal their code point, the rest are 0x01000000 + code point.
  std::size_t at = 0;
  auto cp = text::next_code_point(name, at);
  // The one code point must span the whole name, so "ab" is refused here, as are control
  // characters.
  if (!cp || at != name.size() || *cp < 0x20 || (*cp >= 0x7F && *cp < 0xA0)) return std::nullopt;
  // Makes "V" and "v" the same combo; neither implies Shift.
  if (*cp >= 'A' && *cp <= 'Z') return static_cast<std::uint32_t>(*cp - 'A' + 'a');
  if (*cp < 0x100) return static_cast<std::uint32_t>(*cp);
  return 0x01000000u + static_cast<std::uint32_t>(*cp);
}

// --- the registry

struct Grab {
  std::string text;
  Combo combo;
  KeyCode keycode = 0;
  unsigned mask = 0;  // X modifier mask without the lock bits
  // Set by the press that fires and cleared by the release, so a held key fires once.
  bool pressed = false;
  std::shared_ptr<std::function<void()>> on_press;
};

struct Registry {
  // Null until ensure_display() succeeds. Grabs are stored only after that, so whoever finds one
  // in the list may use the display.
  Display* display = nullptr;
  Window root = 0;
  unsigned num_lock = 0;
  std::vector<Grab> grabs;
  bool filter_installed = false;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The X modifier bit that holds the key of `keysym` (0 when none does).
unsigned modifier_mask_of(Display* display, KeySym keysym) {
  KeyCode code = XKeysymToKeycode(display, keysym);
  // Unused slots of the modifier map hold 0 too, so a missing key must not reach the comparison
  // below.
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return 0;
  unsigned mask = 0;
  // The map has eight rows of max_keypermod keycodes, and the row number is the bit number: a key
  // found in row 4 gives 1 << 4, which is Mod2Mask.
  for (int mod = 0; mod < 8 && mask == 0; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == code) mask = 1u << mod;
  XFreeModifiermap(map);
  return mask;
}

// The server matches a grab's modifiers exactly, so a grab without these variants would stop
// firing while Caps Lock or Num Lock is on. With Num Lock on Mod2 (16) they are 0, 2, 16 and 18.
std::array<unsigned, 4> lock_variants(unsigned num_lock) {
  return {0u, static_cast<unsigned>(LockMask), num_lock, LockMask | num_lock};
}

GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  Registry& r = registry();
  if (event->xkey.window != r.root) return GDK_FILTER_CONTINUE;
  unsigned relevant =
      ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
  // Drops the lock bits and the pointer button bits, leaving what Grab::mask can be compared with.
  // Ctrl+Shift with Num Lock on Mod2 arrives as 4 + 1 + 16 = 21 and becomes 5.
  unsigned state = event->xkey.state & relevant & ~(LockMask | r.num_lock);
  bool ours = false;
  std::shared_ptr<std::function<void()>> fire;
  for (Grab& g : r.grabs) {
    if (g.keycode != event->xkey.keycode) continue;
    ours = true;
    if (event->type == KeyRelease) {
      // The modifiers are not compared on release, since the user may let go of Ctrl before the
      // key itself.
      g.pressed = false;
    } else if (g.mask == state && !g.pressed) {
      // Auto-repeat sends presses without releases (detectable auto-repeat): only the first counts.
      g.pressed = true;
      // Copying the shared pointer keeps the function alive while it runs, even if it unregisters
      // its own shortcut.
      fire = g.on_press;
    }
  }
  // The handler may change the registry, so it runs after the walk.
  if (fire && *fire) (*fire)();
  return ours ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

std::expected<void, std::string> ensure_display() {
  Registry& r = registry();
  // A failed attempt stores nothing, so the next registration tries again.
  if (r.display) return {};
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk))
    return std::unexpected(std::string("global shortcuts need an X11 display"));
  r.display = GDK_DISPLAY_XDISPLAY(gdk);
  r.root = DefaultRootWindow(r.display);
  // Without detectable auto-repeat the server sends a release before each repeated press, which
  // would clear Grab::pressed and fire the handler again and again.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(r.display, True, &supported);
  if (!r.filter_installed) {
    gdk_window_add_filter(gdk_get_default_root_window(), filter, nullptr);
    r.filter_installed = true;
  }
  return {};
}

void ungrab(const Grab& g) {
  Registry& r = registry();
  GdkDisplay* gdk = gdk_display_get_default();
  // GDK's default handling of an X error ends the program; the trap keeps a failed request from
  // doing that.
  gdk_x11_display_error_trap_push(gdk);
  for (unsigned lock : lock_variants(r.num_lock))
    XUngrabKey(r.display, g.keycode, g.mask | lock, r.root);
  // Sent at once: the combination is free for other clients when this returns.
  XSync(r.display, False);
  gdk_x11_display_error_trap_pop_ignored(gdk);
}

}  // namespace

std::expected<Combo, std::string> parse_combo(std::string_view text) {
  text = text::trim_white_space(text);
  if (text.empty()) return std::unexpected(std::string("empty shortcut"));
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  // A trailing "++" names the plus key itself.
  bool plus_key = rest.size() >= 2 && rest.ends_with("++");
  if (plus_key)
    rest.remove_suffix(2);
  else if (rest == "+")
    rest = {}, plus_key = true;
  while (!rest.empty()) {
    auto bar = rest.find('+');
    parts.push_back(text::trim_white_space(rest.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
    // A text ending in a single "+", such as "Ctrl+", gets an empty last part, which the loop
    // below refuses.
    if (rest.empty()) parts.push_back({});
  }
  if (plus_key) parts.push_back("+");
  Combo combo;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (part.empty()) return std::unexpected("invalid shortcut \"" + std::string(text) + "\"");
    bool last = i + 1 == parts.size();
    if (!last) {
      auto bit = modifier_named(part);
      if (!bit) return std::unexpected("unknown modifier \"" + std::string(part) + "\"");
      // Order and repeats do not matter: "Shift+Ctrl+A" and "Ctrl+Shift+Ctrl+A" give the same
      // bits.
      combo.modifiers |= *bit;
      continue;
    }
    if (modifier_named(part))
      return std::unexpected("shortcut \"" + std::string(text) + "\" has no key");
    auto key = key_named(part);
    if (!key) return std::unexpected("unknown key \"" + std::string(part) + "\"");
    combo.keysym = *key;
  }
  return combo;
}

std::expected<void, std::string> register_shortcut(std::string_view text,
                                                   std::function<void()> on_press) {
  Combo combo = TRY(parse_combo(text));
  TRY(ensure_display());
  Registry& r = registry();
  Display* display = r.display;
  Grab grab;
  grab.text = std::string(text::trim_white_space(text));
  grab.combo = combo;
  grab.keycode = XKeysymToKeycode(display, combo.keysym);
  if (grab.keycode == 0)
    return std::unexpected("no key of this keyboard gives \"" + grab.text + "\"");
  if (combo.modifiers & kCtrl) grab.mask |= ControlMask;
  if (combo.modifiers & kShift) grab.mask |= ShiftMask;
  if (combo.modifiers & kAlt) {
    // Which Mod bit Alt sits on depends on the server's modifier map, so it is looked up, with the
    // customary bit as the fallback.
    unsigned alt = modifier_mask_of(display, XK_Alt_L);
    grab.mask |= alt ? alt : Mod1Mask;
  }
  if (combo.modifiers & kSuper) {
    unsigned super = modifier_mask_of(display, XK_Super_L);
    grab.mask |= super ? super : Mod4Mask;
  }
  // A symbol on the shifted level of its key ("!") needs Shift held.
  if (XkbKeycodeToKeysym(display, grab.keycode, 0, 0) != combo.keysym &&
      XkbKeycodeToKeysym(display, grab.keycode, 0, 1) == combo.keysym)
    grab.mask |= ShiftMask;
  r.num_lock = modifier_mask_of(display, XK_Num_Lock);
  // A zero here would make lock_variants() repeat itself and cover only Caps Lock.
  if (r.num_lock == 0) r.num_lock = Mod2Mask;
  // Compares what the server sees, not the Combo: on a US layout "!" and "Shift+1" differ as
  // combos but share keycode and mask. The server would not report this case, as a client may
  // repeat its own grab.
  for (const Grab& held : r.grabs)
    if (held.keycode == grab.keycode && held.mask == grab.mask)
      return std::unexpected("\"" + grab.text + "\" is already registered as \"" + held.text +
                             "\"");

  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  for (unsigned lock : lock_variants(r.num_lock))
    XGrabKey(display, grab.keycode, grab.mask | lock, r.root, False, GrabModeAsync, GrabModeAsync);
  // Waits until the server has handled all the grab requests, so that their errors fall inside the
  // trap.
  XSync(display, False);
  int error = gdk_x11_display_error_trap_pop(gdk);
  if (error != 0) {
    // Each variant is a separate request, so some may have been granted before one failed; those
    // are given back.
    ungrab(grab);
    if (error == BadAccess)
      return std::unexpected(
          std::string("the combination is already taken by another application"));
    return std::unexpected("the X server refused the grab (error " + std::to_string(error) + ")");
  }
  grab.on_press = std::make_shared<std::function<void()>>(std::move(on_press));
  // Stored only once the grab holds, so a failed registration leaves no entry behind.
  r.grabs.push_back(std::move(grab));
  return {};
}

void unregister_shortcut(std::string_view text) {
  auto combo = parse_combo(text);
  if (!combo) return;
  Registry& r = registry();
  // Matches the parsed combo, so "control+a" releases what "Ctrl+A" registered.
  auto it = std::ranges::find(r.grabs, *combo, &Grab::combo);
  if (it == r.grabs.end()) return;
  ungrab(*it);
  r.grabs.erase(it);
}

void unregister_all() {
  Registry& r = registry();
  for (const Grab& g : r.grabs)
    ungrab(g);
  // The GDK filter stays installed; with an empty list it passes events on.
  r.grabs.clear();
}

}  // namespace framework::global_shortcuts
