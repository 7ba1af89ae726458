/*
 * Holds four key combinations grabbed as one all-or-nothing set, and works out where a window may
 * sit on a monitor. A registration trims and compares the four texts, then under a lock releases
 * the old grabs, registers the new ones in order and remembers the set; a refusal brings the
 * remembered set back. A text's index (0 panel, 1 inline, 2 capture, 3 voice) picks both its
 * handler and its word in the refusal message, so those orders must agree.
 */
#include "desktop/shortcuts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "base/state.hpp"
#include "base/text.hpp"
#include "framework/global_shortcuts.hpp"

namespace shortcuts {

namespace {

using ShortcutSet = std::array<std::string, 4>;

// The last set that registered completely; put back when a new one is refused.
std::mutex last_good_mutex;
// Starts as four empty texts, which register_set skips, so a refusal of the very first set leaves
// nothing grabbed.
ShortcutSet last_good;

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal texts match even when parse_combo cannot read them; parsing then catches the same keys
// written in another order. Two different texts that do not both parse count as different and are
// left to the registry to judge.
bool same_shortcut(std::string_view a, std::string_view b) {
  bool same_text = a.size() == b.size() &&
                   std::equal(a.begin(), a.end(), b.begin(),
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
  if (same_text) return true;
  auto ca = framework::global_shortcuts::parse_combo(a);
  auto cb = framework::global_shortcuts::parse_combo(b);
  return ca && cb && *ca == *cb;
}

// The handlers hold copies of the functions, so they outlive the `actions` reference.
std::function<void()> handler_for(std::size_t kind, const ShortcutActions& actions) {
  switch (kind) {
    case 0:
      return actions.panel;
    case 1:
      // The flag is read at each press, so switching it takes effect without registering again.
      return [run = actions.inline_mode] {
        if (state::INLINE_SHORTCUT_ENABLED.load() && run) run();
      };
    case 2:
      return [open = actions.capture_overlay_open, show = actions.show_capture_overlay] {
        // With the overlay already open the press ends here and leaves the origin flag alone;
        // otherwise the flag is set before show runs.
        if (open && open()) return;
        state::CAPTURE_ORIGIN_IS_MAIN.store(true);
        if (show) show();
      };
    default:
      return actions.toggle_voice_pill;
  }
}

// Registers the non-empty texts in order; the first refusal stops it (kind index and reason).
std::optional<std::pair<std::size_t, std::string>> register_set(const ShortcutRegistry& registry,
                                                                const ShortcutActions& actions,
                                                                const ShortcutSet& set) {
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (set[i].empty()) continue;
    if (auto done = registry.register_one(set[i], handler_for(i, actions)); !done)
      return std::pair{i, done.error()};
  }
  return std::nullopt;
}

}  // namespace

ShortcutRegistry system_registry() {
  return {.register_one = framework::global_shortcuts::register_shortcut,
          .unregister_all = framework::global_shortcuts::unregister_all};
}

std::expected<std::string, std::string> register_global_shortcuts(
    const ShortcutRegistry& registry, const ShortcutActions& actions, std::string_view panel,
    std::string_view inline_mode, std::string_view capture, std::string_view voice) {
  static constexpr std::array<const char*, 4> kWords{"panel", "inline-mode", "capture", "voice"};
  ShortcutSet set{
      std::string(text::trim_white_space(panel)), std::string(text::trim_white_space(inline_mode)),
      std::string(text::trim_white_space(capture)), std::string(text::trim_white_space(voice))};
  // Runs before any grab is released, so a duplicate leaves the current shortcuts working. Empty
  // texts are skipped, so several may be empty.
  for (std::size_t i = 0; i < set.size(); ++i)
    for (std::size_t j = i + 1; j < set.size(); ++j)
      if (!set[i].empty() && !set[j].empty() && same_shortcut(set[i], set[j]))
        return std::unexpected(std::string("Shortcuts must all be different."));

  std::lock_guard lock(last_good_mutex);
  registry.unregister_all();
  // A refusal at index 2 leaves 0 and 1 grabbed, hence the second release before restoring. The
  // restored set gets handlers from this call's `actions`.
  if (auto refused = register_set(registry, actions, set)) {
    // The settings keep the previous shortcuts after a refusal, so the grabs do too.
    registry.unregister_all();
    (void)register_set(registry, actions, last_good);
    return std::unexpected("Could not register " + std::string(kWords[refused->first]) +
                           " shortcut " + set[refused->first] + ": " + refused->second);
  }
  last_good = set;
  return "Shortcuts registered (panel: " + set[0] + ", inline: " + set[1] + ", capture: " + set[2] +
         ", voice: " + set[3] + ").";
}

void set_inline_shortcut_enabled(bool enabled) {
  state::INLINE_SHORTCUT_ENABLED.store(enabled);
}

framework::Position clamp_overlay_position(framework::Position proposed, std::uint32_t width,
                                           std::uint32_t height,
                                           const std::optional<framework::Monitor>& monitor) {
  if (!monitor) return proposed;
  // 64-bit throughout: a 32-bit width times the scale factor does not fit in an int.
  const double sf = monitor->scale > 0 ? monitor->scale : 1;
  auto scaled = [sf](double logical) { return static_cast<std::int64_t>(std::ceil(sf * logical)); };
  const std::int64_t mx = monitor->x, my = monitor->y;
  // Width 1920 at scale 1.5 with a 400 wide window gives 1920 - 600 - 8 = 1312. For a window wider
  // than the monitor the outer max yields mx, which keeps clamp's lower bound from exceeding its
  // upper one.
  const std::int64_t max_x = std::max(mx, mx + monitor->width - scaled(width) - 8);
  const std::int64_t max_y = std::max(my, my + monitor->height - scaled(48) - scaled(height) - 8);
  return framework::Position{static_cast<int>(std::clamp<std::int64_t>(proposed.x, mx, max_x)),
                             static_cast<int>(std::clamp<std::int64_t>(proposed.y, my, max_y))};
}

}  // namespace shortcuts
