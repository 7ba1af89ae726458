// The inline overlay's geometry: icon and palette sizes, where the icon goes, drag offsets, and
// the palette kept inside a scale-2 monitor.
#include "desktop/inline_overlay.hpp"

#include <cstdint>
#include <limits>

#include "desktop/shortcuts.hpp"

#include <gtest/gtest.h>

namespace {

using framework::Monitor;
using framework::Position;
using framework::Size;

TEST(InlineOverlay, IconSizeAndOrigin) {
  EXPECT_EQ(inline_overlay::icon_size(false).width, 52);
  EXPECT_EQ(inline_overlay::icon_size(false).height, 52);
  EXPECT_EQ(inline_overlay::icon_size(true).width, 296);
  EXPECT_EQ(inline_overlay::icon_size(true).height, 56);

  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::int32_t x, y;
    Position expected;
  };
  // The origin is the pointer minus 18 across and minus 42 down, then raised to 0: 500 - 18 = 482
  // and 400 - 42 = 358. For kMin a plain 32-bit subtraction would overflow, yet the result must
  // still be 0.
  const Case cases[] = {
      {500, 400, {482, 358}}, {10, 10, {0, 0}},  // never left of or above the screen
      {18, 42, {0, 0}},       {19, 43, {1, 1}}, {kMin, kMin, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    Position p = inline_overlay::icon_origin(c.x, c.y);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
  }
}

TEST(InlineOverlay, PaletteSizeIsClampedToItsRange) {
  struct Case {
    std::uint32_t w, h;
    Size expected;
  };
  // Width is held to 160..640 and height to 80..720, each on its own. The largest unsigned value
  // must end at the upper bound; turned into a signed number before clamping it would be -1 and
  // end at the lower one.
  const Case cases[] = {
      {100, 1000, {160, 720}},
      {360, 320, {360, 320}},
      {0, 0, {160, 80}},
      {4294967295u, 4294967295u, {640, 720}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Size s = inline_overlay::palette_size(c.w, c.h);
    EXPECT_EQ(s.width, c.expected.width);
    EXPECT_EQ(s.height, c.expected.height);
  }
}

TEST(InlineOverlay, LogicalExtentRoundsAndIsAtLeastOne) {
  struct Case {
    int physical, scale;
    std::uint32_t expected;
  };
  // Halves round up, as 105 / 2 = 52.5 gives 53. Zero and negative sizes give 1, and a scale of 0
  // counts as 1 instead of dividing by zero.
  const Case cases[] = {{104, 2, 52}, {105, 2, 53}, {103, 2, 52}, {1, 2, 1},
                        {0, 1, 1},    {-40, 1, 1},  {52, 0, 52}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.physical << "/" << c.scale);
    EXPECT_EQ(inline_overlay::logical_extent(c.physical, c.scale), c.expected);
  }
}

TEST(InlineOverlay, DragOffsetStaysInRange) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  Position p = inline_overlay::offset({100, 200}, -30, 45);
  EXPECT_EQ(p.x, 70);
  EXPECT_EQ(p.y, 245);
  // Both sums would leave the 32-bit range, so they stop at its ends. Wrapping round would throw
  // the window to the opposite side.
  p = inline_overlay::offset({kMax - 1, kMin + 1}, 10, -10);
  EXPECT_EQ(p.x, kMax);
  EXPECT_EQ(p.y, kMin);
}

// The palette opened at the pointer plus 12 pixels on a 2880 x 1800 monitor at scale 2.
TEST(InlineOverlay, PaletteStaysInsideAScaleTwoMonitor) {
  const Monitor monitor{0, 0, 2880, 1800, 2};
  const Size palette = inline_overlay::kPaletteOpenSize;
  struct Case {
    const char* name;
    Position pointer;
    Position expected;
  };
  // Positions are in physical pixels, so the expected 720 and 640 are a 360x320 palette at scale
  // 2. Near the right edge 2875 + 12 = 2887 is pulled back to 2152, while y keeps its 300 + 12. At
  // the bottom 1802 becomes 1056, and x stays as it is.
  const Case cases[] = {
      {"5 px from the right edge", {2875, 300}, {2880 - 720 - 8, 312}},
      {"near the bottom edge", {400, 1790}, {412, 1800 - 96 - 640 - 8}},
      {"in the middle", {1000, 700}, {1012, 712}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Position p = shortcuts::clamp_overlay_position(
        inline_overlay::offset(c.pointer, 12, 12), static_cast<std::uint32_t>(palette.width),
        static_cast<std::uint32_t>(palette.height), monitor);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
  }
}

// The whole text is compared, so a new, renamed or reordered key fails the test. The two
// diagnostics are opposites in both cases, and both follow from the captured flag.
TEST(InlineOverlay, InlineModeConfigSaysWhereTheTextCameFrom) {
  inline_overlay::InlineInput captured;
  captured.text = "selected words";
  captured.captured = true;
  captured.source_app = models::InstalledApp{"Editor", "org.example.Editor", "/usr/bin/editor"};
  EXPECT_EQ(inline_overlay::inline_config(captured).dump(),
            R"({"diagnostics":{"capturedViaCtrlC":true,"usedCurrentClipboard":false},)"
            R"("icon":null,"selection":"selected words",)"
            R"("sourceApp":{"id":"org.example.Editor","name":"Editor","path":"/usr/bin/editor"}})");

  // Neither a selection nor clipboard text: the palette still opens, empty.
  inline_overlay::InlineInput nothing;
  EXPECT_EQ(inline_overlay::inline_config(nothing).dump(),
            R"({"diagnostics":{"capturedViaCtrlC":false,"usedCurrentClipboard":true},)"
            R"("icon":null,"selection":"","sourceApp":null})");
}

}  // namespace
