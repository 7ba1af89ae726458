/*
 * Checks that an overlay window's position is clamped to its monitor, and that four global
 * shortcuts are registered, refused, restored and obeyed. The clamp test is a plain table of
 * inputs and expected positions. The shortcut tests go through apply(), which passes a fake
 * registry and counting actions to the code under test. They then compare the texts the registry
 * holds, or call a held handler as if its key had been pressed and read the counters. The handler
 * test also writes process-wide switches, which it leaves with the inline shortcut on and the
 * capture origin flag false.
 */
#include "desktop/shortcuts.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/state.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ClampOverlayPosition, KeepsTheWindowOnItsMonitor) {
  using framework::Monitor;
  using framework::Position;
  const Monitor full_hd{0, 0, 1920, 1080, 1};
  const Monitor hidpi{0, 0, 3840, 2160, 2};
  const Monitor right{1920, 0, 1920, 1080, 1};
  // A monitor left of and above the primary has a negative origin, so clamping to zero instead of
  // to the origin would put the window on another screen.
  const Monitor above_left{-1920, -200, 1920, 1080, 1};
  struct Case {
    const char* name;
    Position proposed;
    // Size before scaling: 300 x 220 at scale 2 covers 600 x 440 monitor pixels. Positions and
    // monitor rectangles are not scaled.
    std::uint32_t width, height;
    std::optional<Monitor> monitor;
    Position expected;
  };
  // The expected upper bounds leave 8 pixels at the right, unscaled, and 8 plus 48 times the scale
  // at the bottom. At scale 1, x is 1920 - 52 - 8 = 1860 and y is 1080 - 52 - 56 = 972. At scale
  // 2, x is 3840 - 600 - 8 = 3232 and y is 2160 - 440 - 104 = 1616. When the upper bound falls
  // below the monitor's origin, the origin wins. The huge size doubled needs 33 bits, so the
  // product must not be computed in 32.
  const Case cases[] = {
      {"inside stays", {100, 100}, 52, 52, full_hd, {100, 100}},
      {"past the right and bottom", {1900, 1050}, 52, 52, full_hd, {1860, 972}},
      {"on the upper bounds", {1860, 972}, 52, 52, full_hd, {1860, 972}},
      {"left of and above", {-50, -20}, 52, 52, full_hd, {0, 0}},
      {"scale 2 multiplies the size", {5000, 5000}, 300, 220, hidpi, {3232, 1616}},
      {"second monitor's origin", {100, 100}, 52, 52, right, {1920, 100}},
      {"second monitor's far edge", {4000, 2000}, 296, 56, right, {3536, 968}},
      {"negative origin", {-3000, -300}, 52, 52, above_left, {-1920, -200}},
      {"wider than the monitor: its left edge", {500, 10}, 4000, 52, full_hd, {0, 10}},
      {"taller than the monitor: its top edge", {10, 500}, 52, 2000, full_hd, {10, 0}},
      {"huge size does not overflow", {500, 500}, 4294967295u, 4294967295u, hidpi, {0, 0}},
      {"no monitor: unchanged", {-5000, 7}, 52, 52, std::nullopt, {-5000, 7}},
      // fit_main_window: a grown main window moved up inside its monitor.
      {"grown main window", {100, 500}, 980, 836, Monitor{0, 0, 3600, 1800, 2}, {100, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Position p = shortcuts::clamp_overlay_position(c.proposed, c.width, c.height, c.monitor);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
  }
}

// --- global shortcuts over a registry that records what it holds

struct FakeRegistry {
  std::map<std::string, std::function<void()>> held;  // by text as registered
  std::vector<std::string> refuse;                    // texts it will not take
  int clears = 0;

  // The returned functions capture this object by pointer, so it must stay in place and outlive
  // them. Each call gives a new registry over the same held texts.
  shortcuts::ShortcutRegistry registry() {
    return {
        .register_one = [this](std::string_view text,
                               std::function<void()> on_press) -> std::expected<void, std::string> {
          // Compares the exact text, so a refused entry must be spelled as the code under test
          // passes it on.
          for (const auto& r : refuse)
            if (r == text) return std::unexpected(std::string("taken"));
          held[std::string(text)] = std::move(on_press);
          return {};
        },
        .unregister_all =
            [this] {
              held.clear();
              ++clears;
            }};
  }
  // Map order makes the result sorted by text, not by order of registration, and expected lists
  // must be written that way.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& [text, handler] : held)
      out.push_back(text);
    return out;
  }
};

struct Counts {
  int panel = 0, inline_mode = 0, capture = 0, voice = 0;
  // Read at each press through the action below, so a test can change it after registering.
  bool overlay_open = false;
  shortcuts::ShortcutActions actions() {
    return {.panel = [this] { ++panel; },
            .inline_mode = [this] { ++inline_mode; },
            .capture_overlay_open = [this] { return overlay_open; },
            .show_capture_overlay = [this] { ++capture; },
            .toggle_voice_pill = [this] { ++voice; }};
  }
};

// Order of the texts is panel, inline, capture, voice; the tables below index their rows the same
// way.
std::expected<std::string, std::string> apply(FakeRegistry& fake, Counts& counts, const char* panel,
                                              const char* inline_mode, const char* capture,
                                              const char* voice) {
  return shortcuts::register_global_shortcuts(fake.registry(), counts.actions(), panel, inline_mode,
                                              capture, voice);
}

TEST(GlobalShortcuts, StatusTextOfTrimmedShortcuts) {
  FakeRegistry fake;
  Counts counts;
  auto status = apply(fake, counts, " Alt+V ", "", "Alt+Shift+S\t", "Alt+Shift+R");
  ASSERT_TRUE(status.has_value()) << status.error();
  // Spaces and the tab are trimmed before registering and reporting. The empty inline text shows
  // as a blank in the status and is not registered, which leaves three held texts.
  EXPECT_EQ(*status,
            "Shortcuts registered (panel: Alt+V, inline: , capture: Alt+Shift+S, voice: "
            "Alt+Shift+R).");
  EXPECT_EQ(fake.texts(), (std::vector<std::string>{"Alt+Shift+R", "Alt+Shift+S", "Alt+V"}));
}

TEST(GlobalShortcuts, DuplicatesChangeNothing) {
  // The pairs differ in spelling only: letter case and outer spaces, order of modifiers, "control"
  // for Ctrl, and Cmd for Super.
  const std::vector<std::vector<const char*>> duplicates = {
      {"Alt+V", " alt+v ", "Alt+Shift+S", "Alt+Shift+R"},
      {"Alt+Shift+V", "Shift+Alt+V", "Alt+Shift+S", "Alt+Shift+R"},
      {"Ctrl+K", "Alt+Shift+V", "Alt+Shift+S", "control+k"},
      {"Cmd+K", "Alt+Shift+V", "Super+K", ""},
  };
  for (const auto& set : duplicates) {
    FakeRegistry fake;
    Counts counts;
    ASSERT_TRUE(apply(fake, counts, "Alt+1", "Alt+2", "Alt+3", "Alt+4"));
    // Taken after the good set is in, since registering that set may itself clear. An equal count
    // later shows that duplicates are detected before anything is unregistered.
    int clears = fake.clears;
    auto refused = apply(fake, counts, set[0], set[1], set[2], set[3]);
    ASSERT_FALSE(refused.has_value()) << set[0] << " " << set[1];
    EXPECT_EQ(refused.error(), "Shortcuts must all be different.");
    EXPECT_EQ(fake.clears, clears);
    EXPECT_EQ(fake.texts(), (std::vector<std::string>{"Alt+1", "Alt+2", "Alt+3", "Alt+4"}));
  }
  // Empty texts are no shortcuts, so two of them are no duplicates.
  FakeRegistry fake;
  Counts counts;
  EXPECT_TRUE(apply(fake, counts, "Alt+V", "", "", "Alt+Shift+R").has_value());
}

TEST(GlobalShortcuts, RefusalPutsTheLastGoodSetBack) {
  FakeRegistry fake;
  Counts counts;
  ASSERT_TRUE(apply(fake, counts, "Alt+V", "Alt+Shift+V", "Alt+Shift+S", "Alt+Shift+R"));
  // Only the capture text is refused, so the old set can be registered again during the restore.
  fake.refuse = {"Ctrl+Shift+S"};
  auto refused = apply(fake, counts, "Alt+1", "Alt+2", "Ctrl+Shift+S", "Alt+4");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Could not register capture shortcut Ctrl+Shift+S: taken");
  // Neither Alt+1 nor Alt+2 may remain, although both come before the refused text in the set.
  EXPECT_EQ(fake.texts(),
            (std::vector<std::string>{"Alt+Shift+R", "Alt+Shift+S", "Alt+Shift+V", "Alt+V"}));

  // The refusal is still in force here, and each row puts the refused text in another slot to
  // check the name used in the message.
  const std::vector<std::pair<std::vector<const char*>, std::string>> words = {
      {{"Ctrl+Shift+S", "", "", ""}, "Could not register panel shortcut Ctrl+Shift+S: taken"},
      {{"", "Ctrl+Shift+S", "", ""}, "Could not register inline-mode shortcut Ctrl+Shift+S: taken"},
      {{"", "", "", "Ctrl+Shift+S"}, "Could not register voice shortcut Ctrl+Shift+S: taken"},
  };
  for (const auto& [set, error] : words) {
    auto answer = apply(fake, counts, set[0], set[1], set[2], set[3]);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), error);
  }
}

TEST(GlobalShortcuts, HandlersFollowTheirSwitches) {
  FakeRegistry fake;
  Counts counts;
  ASSERT_TRUE(apply(fake, counts, "Alt+V", "Alt+Shift+V", "Alt+Shift+S", "Alt+Shift+R"));
  // Other tests in the process share this flag; a known false lets the checks below tell whether a
  // capture press set it.
  state::CAPTURE_ORIGIN_IS_MAIN.store(false);
  fake.held["Alt+V"]();
  fake.held["Alt+Shift+R"]();
  EXPECT_EQ(counts.panel, 1);
  EXPECT_EQ(counts.voice, 1);

  // The switch is consulted at press time: the same registration does nothing while it is off and
  // works again once it is on, with no new apply() between.
  shortcuts::set_inline_shortcut_enabled(false);
  fake.held["Alt+Shift+V"]();
  EXPECT_EQ(counts.inline_mode, 0);
  EXPECT_TRUE(fake.held.contains("Alt+Shift+V"));
  shortcuts::set_inline_shortcut_enabled(true);
  fake.held["Alt+Shift+V"]();
  EXPECT_EQ(counts.inline_mode, 1);

  // With the overlay already open, a capture press must neither show it again nor touch the origin
  // flag.
  counts.overlay_open = true;
  fake.held["Alt+Shift+S"]();
  EXPECT_EQ(counts.capture, 0);
  EXPECT_FALSE(state::CAPTURE_ORIGIN_IS_MAIN.load());
  counts.overlay_open = false;
  fake.held["Alt+Shift+S"]();
  EXPECT_EQ(counts.capture, 1);
  EXPECT_TRUE(state::CAPTURE_ORIGIN_IS_MAIN.load());
  state::CAPTURE_ORIGIN_IS_MAIN.store(false);
}

}  // namespace
