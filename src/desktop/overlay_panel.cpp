/*
 * Turns the inline overlay's window into an override-redirect panel and connects its pointer
 * events to the page. Conversion has to succeed once; from then on moves, leaves and presses
 * arrive as callbacks that read the shared flags each time they fire. Raising the palette sets the
 * key flag, and the press callback looks at that same flag before it takes the focus.
 */
#include "desktop/overlay_panel.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/state.hpp"
#include "desktop/capture.hpp"

namespace overlay_panel {

constinit std::atomic<bool> PALETTE_KEY_ALLOWED{false};

namespace {

bool converted = false;  // main thread only

}  // namespace

void make_inline_overlay_nonactivating(framework::AppHandle& app) {
  if (converted) return;
  framework::Window panel = app.window(capture::kInlineLabel);
  if (!panel.exists()) {
    std::fprintf(stderr, "inline overlay: the window is missing; panel conversion skipped\n");
    return;
  }
  if (auto made = panel.make_override_redirect(); !made) {
    std::fprintf(stderr, "inline overlay: panel conversion failed: %s\n", made.error().c_str());
    return;
  }
  // Set only after success, so a missing window or a failed attempt can be tried again by a later
  // call.
  converted = true;
  // The callbacks hold `app` by reference, so it has to outlive them.
  panel.on_pointer({
      .moved =
          [&app](double x, double y) {
            if (state::TEXT_PALETTE_OPEN.load()) return;
            app.emit_to(capture::kInlineLabel, "inline-icon-mousemove",
                        nlohmann::json::array({x, y}));
          },
      .left = [&app] { app.emit_to(capture::kInlineLabel, "inline-icon-hover", false); },
      // Nobody else focuses the panel: a click takes the keyboard back while the palette may.
      .pressed =
          [&app] {
            if (!PALETTE_KEY_ALLOWED.load()) return;
            if (auto focused = app.window(capture::kInlineLabel).set_focus(); !focused)
              std::fprintf(stderr, "inline overlay: focus failed: %s\n", focused.error().c_str());
          },
  });
}

void raise_palette_key(framework::AppHandle& app) {
  framework::Window panel = app.window(capture::kInlineLabel);
  if (!panel.exists()) return;
  // Stays set even when raising or focusing fails, so a later click on the panel can still take
  // the keyboard.
  PALETTE_KEY_ALLOWED.store(true);
  (void)panel.raise();
  if (auto focused = panel.set_focus(); !focused)
    std::fprintf(stderr, "inline overlay: focus failed: %s\n", focused.error().c_str());
}

}  // namespace overlay_panel
