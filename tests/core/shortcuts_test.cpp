#include "desktop/shortcuts.hpp"

#include <optional>

#include <gtest/gtest.h>

namespace {

TEST(ClampOverlayPosition, KeepsTheWindowOnItsMonitor) {
  using framework::Monitor;
  using framework::Position;
  const Monitor full_hd{0, 0, 1920, 1080, 1};
  const Monitor hidpi{0, 0, 3840, 2160, 2};
  const Monitor right{1920, 0, 1920, 1080, 1};
  const Monitor above_left{-1920, -200, 1920, 1080, 1};
  struct Case {
    const char* name;
    Position proposed;
    std::uint32_t width, height;
    std::optional<Monitor> monitor;
    Position expected;
  };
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

}  // namespace
