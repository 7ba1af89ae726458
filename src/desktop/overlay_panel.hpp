// The inline overlay as a panel that floats over the user's application without taking its
// focus: an override-redirect window the window manager never focuses, which takes the keyboard
// itself only while the text palette needs it, and which tells its page where the pointer is.
// Threads: main thread; the key flag may be read anywhere.
#pragma once

#include <atomic>

#include "framework/app.hpp"

namespace overlay_panel {

// Whether the panel may hold the keyboard: set when the palette is raised, cleared when the icon
// is shown and when the overlay is hidden.
extern std::atomic<bool> PALETTE_KEY_ALLOWED;  // false

// Makes the overlay a panel, once: out of the window manager's hands before it is first shown,
// with the page told of pointer moves ("inline-icon-mousemove" [x, y] while the text palette is
// not open) and of the pointer leaving ("inline-icon-hover" false). A failure is printed and
// leaves an ordinary floating window.
void make_inline_overlay_nonactivating(framework::AppHandle& app);
// Lets the panel hold the keyboard, raises it and gives its page the focus. Failures are printed.
void raise_palette_key(framework::AppHandle& app);

}  // namespace overlay_panel
