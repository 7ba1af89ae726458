// System-wide keyboard shortcuts: accelerator texts ("Alt+Shift+S") grabbed on the X root window
// with every Caps Lock / Num Lock variant, so they fire whatever application has the focus.
// Handlers run on the key press only; auto-repeat and releases are ignored.
//
// Syntax: modifiers and one key joined by "+", names compared without ASCII case. Modifiers:
// Ctrl/Control, Alt, Shift, Meta/Cmd/Super (the Super key). Keys: one character ("V", "!", "é"),
// Space, F1..F24, ArrowUp/ArrowDown/ArrowLeft/ArrowRight, Enter, Escape, Tab, Backspace, Delete,
// Home, End, PageUp, PageDown, Insert.
// Threads: parse_combo is pure (any thread); the registry is main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace framework::global_shortcuts {

enum Modifier : unsigned { kCtrl = 1, kAlt = 2, kShift = 4, kSuper = 8 };

// A parsed accelerator: two texts naming the same keys compare equal.
struct Combo {
  unsigned modifiers = 0;    // Modifier bits
  std::uint32_t keysym = 0;  // the X keysym of the key (lower case for letters)
  bool operator==(const Combo&) const = default;
};

// The combination a text names; the error says what is wrong with it.
std::expected<Combo, std::string> parse_combo(std::string_view text);

// Grabs `text` for this program; `on_press` runs on the main thread at each press. Fails with a
// text when the combination does not parse, no key of the keyboard produces it, this program
// already holds it, or another client grabbed it first.
std::expected<void, std::string> register_shortcut(std::string_view text,
                                                   std::function<void()> on_press);
// Releases one combination (by its meaning, not its spelling); nothing when it is not held.
void unregister_shortcut(std::string_view text);
// Releases every combination this program holds.
void unregister_all();

}  // namespace framework::global_shortcuts
