// Screen capture: the region arithmetic, the window choice and the palette clamp as tables; the
// root-window grab and the clipboard hand-over against the real X server.
#include "desktop/capture.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/capture.hpp"
#include "support.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using capture::PixelRect;
using capture::Region;
using platform::capture::MonitorInfo;
using platform::capture::Rect;
using state::MonitorGeometry;

// Both kinds of value pass through ordinary comparisons in surprising ways: every ordered
// comparison with NaN is false, and an infinity has no integer to round to. The rows that use them
// expect the plain empty-selection failure.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// The exact text for a refused rectangle. It is compared as a whole, so a reworded message has to
// be changed here too.
const char* const kEmpty = "Selection is empty or outside the monitor.";

// One row of the table: a logical rectangle relative to its monitor, the offset dx, dy added to
// its position, and the three results. When region is empty the loop never looks at pixels or
// anchor, so those rows leave them as {}.
struct RegionCase {
  const char* what;
  double x, y, w, h, dx, dy;
  MonitorGeometry monitor;
  std::optional<Region> region;  // nothing: the empty-selection failure
  PixelRect pixels;
  state::PhysicalPosition anchor;
};

// The pixel rectangle and the anchor are computed from the region that plan_region returns, so
// rounding and cutting happen once, in logical units, before any scaling. A mistake in the first
// step therefore shows in all three results.
TEST(CaptureRegion, LogicalRectangleBecomesPixelsOfItsMonitor) {
  const MonitorGeometry laptop{0, 0, 1440, 900, 1.0};
  // The origin is in physical pixels and is added after scaling. A logical x of 100 at scale 2
  // becomes 2880 + 100 * 2 = 3080, and a y of 50 lowered by 37 becomes 87 * 2 = 174.
  const MonitorGeometry retina_right{2880, 0, 2880, 1800, 2.0};
  const MonitorGeometry left_of_primary{-1920, 200, 1920, 1080, 1.0};
  // The two edges are treated differently: x -10 is moved to 0 and the width stays 100, while 1400
  // + 100 passes 1440 and leaves a width of 40. Rounding to even would turn 10.5 and 30.5 into 10
  // and 30, but the row wants 11 and 31. Among the refused rows, a width of 0.4 rounds to 0, and y
  // 900 is already one past the last row of a monitor 900 high.
  const std::vector<RegionCase> cases = {
      {"left of the monitor: moved on, size kept",
       -10,
       20,
       100,
       50,
       0,
       0,
       laptop,
       Region{0, 20, 100, 50},
       {0, 20, 100, 50},
       {0, 20}},
      {"past the right edge: cut",
       1400,
       10,
       100,
       30,
       0,
       0,
       laptop,
       Region{1400, 10, 40, 30},
       {1400, 10, 40, 30},
       {1400, 10}},
      {"halves round away from zero",
       10.5,
       20.4,
       30.5,
       40.5,
       0,
       0,
       laptop,
       Region{11, 20, 31, 41},
       {11, 20, 31, 41},
       {11, 20}},
      {"scale 2 on the second monitor",
       100,
       50,
       300,
       200,
       0,
       0,
       retina_right,
       Region{100, 50, 300, 200},
       {3080, 100, 600, 400},
       {3080, 100}},
      {"scale 2, overlay 37 points lower",
       100,
       50,
       300,
       200,
       0,
       37,
       retina_right,
       Region{100, 87, 300, 200},
       {3080, 174, 600, 400},
       {3080, 174}},
      {"monitor left of the origin",
       5,
       6,
       70,
       80,
       0,
       0,
       left_of_primary,
       Region{5, 6, 70, 80},
       {-1915, 206, 70, 80},
       {-1915, 206}},
      {"narrow drag rounds to nothing", 10, 10, 0.4, 300, 0, 0, laptop, std::nullopt, {}, {}},
      {"zero height", 10, 10, 30, 0, 0, 0, laptop, std::nullopt, {}, {}},
      {"starts below the monitor", 10, 900, 30, 30, 0, 0, laptop, std::nullopt, {}, {}},
      {"not a number", kNaN, 10, 30, 30, 0, 0, laptop, std::nullopt, {}, {}},
      {"infinite width", 10, 10, kInf, 30, 0, 0, laptop, std::nullopt, {}, {}},
      {"infinite x", -kInf, 10, 30, 30, 0, 0, laptop, std::nullopt, {}, {}},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto region = capture::plan_region(c.x, c.y, c.w, c.h, c.dx, c.dy, c.monitor);
    if (!c.region) {
      // A failed ASSERT leaves the test here, so error() is not read from a result that holds a
      // region.
      ASSERT_FALSE(region);
      EXPECT_EQ(region.error(), kEmpty);
      continue;
    }
    ASSERT_TRUE(region) << region.error();
    EXPECT_EQ(*region, *c.region);
    EXPECT_EQ(capture::region_pixels(*region, c.monitor), c.pixels);
    EXPECT_EQ(capture::region_anchor(*region, c.monitor), c.anchor);
  }
}

// Rectangles include their first row and column but not the one after their last: x 1919 belongs
// to the first monitor, 1920 to the second, and 4799 is 1920 + 2880 - 1. The point (100, 1500) is
// below the first monitor and left of the second, so the primary flag decides, not the distance or
// the list order.
TEST(CaptureRegion, MonitorUnderThePointerElsePrimary) {
  const std::vector<MonitorInfo> two = {{Rect{0, 0, 1920, 1080}, false},
                                        {Rect{1920, 0, 2880, 1800}, true}};
  struct Case {
    platform::capture::Point at;
    std::optional<Rect> monitor;
  };
  const std::vector<Case> cases = {
      {{10, 10}, two[0].rect},     {{1919, 1079}, two[0].rect}, {{1920, 0}, two[1].rect},
      {{4799, 1799}, two[1].rect}, {{100, 1500}, two[1].rect},  // in no monitor: the primary
      {{-5, -5}, two[1].rect},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::capture::monitor_at(two, c.at), c.monitor) << c.at.x << "," << c.at.y;
  // With no monitor flagged as primary there is nothing to fall back on, and the first entry is
  // not taken in its place.
  const std::vector<MonitorInfo> no_primary = {{Rect{0, 0, 100, 100}, false}};
  EXPECT_EQ(platform::capture::monitor_at(no_primary, {200, 200}), std::nullopt);
}

// The screen is 100 by 100. A rectangle at x -20 with width 50 loses its 20 hidden columns and
// keeps 30 from x 0. Starting at 100 or ending at -60 + 50 = -10 leaves nothing. A width of
// 4000000000 does not fit a signed 32-bit integer, so the right edge must be computed in a wider
// type to come out as 100.
TEST(CaptureRegion, ClipToScreen) {
  struct Case {
    Rect in;
    std::optional<Rect> out;
  };
  const std::vector<Case> cases = {
      {{10, 10, 50, 50}, Rect{10, 10, 50, 50}}, {{-20, 5, 50, 50}, Rect{0, 5, 30, 50}},
      {{90, 90, 50, 50}, Rect{90, 90, 10, 10}}, {{100, 0, 5, 5}, std::nullopt},
      {{-60, 0, 50, 50}, std::nullopt},         {{0, 0, 4000000000u, 7}, Rect{0, 0, 100, 7}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::capture::clip_to_screen(c.in, 100, 100), c.out) << c.in.x << "," << c.in.y;
}

// Case and surrounding spaces do not count, and Control Center is known with or without its inner
// space. The program's own name also matches inside a longer one, as in myparvelinhelper.
TEST(CaptureWindow, SystemUiOwners) {
  for (const char* name : {"Dock", "  Control Center ", "CONTROLCENTER", "gnome-shell",
                           "Plasmashell", "xfce4-panel", "Tolmar Parvelin", "myparvelinhelper"})
    EXPECT_TRUE(capture::is_system_ui_owner(name)) << name;
  // System names must match in full: Docker Desktop begins with Dock, and Control is only part of
  // Control Center, yet both stay ordinary applications. An empty owner name is ordinary as well.
  for (const char* name : {"Firefox", "Control", "", "Docker Desktop", "Gedit"})
    EXPECT_FALSE(capture::is_system_ui_owner(name)) << name;
}

// The list is ordered front to back and the first acceptable window wins. For source 42, window 2
// is too small, so 5 is chosen although 4 lies in front of it. Without a usable source the search
// passes 1 (own process), 2 (too small) and 3 (a dock) and stops at 4.
TEST(CaptureWindow, PicksTheSourceAppElseAnotherAppsWindow) {
  const std::int32_t own = 500;
  const std::vector<capture::WindowCandidate> front_to_back = {
      {1, own, "parvelin", 800, 600},  // our own window
      {2, 42, "Gedit", 30, 30},        // the source's tool window: too small
      {3, 7, "Plank", 900, 60},        // a dock
      {4, 8, "Firefox", 1000, 700},
      {5, 42, "Gedit", 640, 480},
      {6, 9, "tolmar PARVELIN", 640, 480},
  };
  struct Case {
    const char* what;
    std::optional<std::int32_t> source;
    double scale;
    std::optional<std::uint64_t> picked;
  };
  const std::vector<Case> cases = {
      {"source's first big window", 42, 1, 5},
      {"no source: frontmost other app", std::nullopt, 1, 4},
      {"source is the program itself", own, 1, 4},
      {"negative source", -1, 1, 4},
      {"source without windows", 77, 1, 4},
      {"scale 2: 80 px is 40 points", 42, 2, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(capture::pick_window(front_to_back, c.source, own, c.scale), c.picked) << c.what;
  // At scale 2 a window of 79 px is under 40 points.
  EXPECT_EQ(capture::pick_window({{1, 3, "App", 79, 300}, {2, 3, "App", 80, 80}}, 3, own, 2), 2u);
  // The source does own a window here, but its owner name is a system one, so being the source
  // does not make it eligible. The other window belongs to the program itself, which leaves no
  // choice at all.
  EXPECT_EQ(capture::pick_window({{1, own, "App", 800, 800}, {2, 3, "Dock", 800, 800}}, 3, own, 1),
            std::nullopt);
}

// Each side is clamped on its own, without keeping the aspect ratio: width to 280..480 and height
// to 120..720. So 340 by 90 changes only its height, and 0 by 0 becomes the smallest size.
TEST(ImagePalette, SizeClamp) {
  struct Case {
    std::uint32_t w, h;
    int cw, ch;
  };
  for (const Case& c : std::vector<Case>{
           {340, 90, 340, 120}, {600, 1000, 480, 720}, {0, 0, 280, 120}, {340, 400, 340, 400}}) {
    framework::Size s = capture::clamp_palette_size(c.w, c.h);
    EXPECT_EQ(s.width, c.cw);
    EXPECT_EQ(s.height, c.ch);
  }
}

// Values are not converted to fit: 200.5 is a number but not a whole one, and "3" is text. In both
// cases the command is recognised and fails, and the message names the offending argument.
TEST(CaptureCommands, ArgumentsAreDecodedStrictly) {
  auto resize =
      test_support::dispatch_call("image_palette_resize", {{"width", 340}, {"height", 200.5}});
  ASSERT_TRUE(resize.handled);
  EXPECT_EQ(resize.ok, false);
  EXPECT_NE(resize.text.find("invalid args `height` for command `image_palette_resize`"),
            std::string::npos)
      << resize.text;
  auto region = test_support::dispatch_call(
      "capture_region_grab",
      {{"logicalX", 1}, {"logicalY", 2}, {"logicalW", "3"}, {"logicalH", 4}});
  ASSERT_TRUE(region.handled);
  EXPECT_EQ(region.ok, false);
  EXPECT_NE(region.text.find("`logicalW`"), std::string::npos) << region.text;
}

// --- against the X server

bool has_display() {
  // An empty DISPLAY counts as no display, the same as an unset one.
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// An override-redirect window filled with one colour, at a place no window manager changes.
class ColourWindow {
 public:
  ColourWindow(int x, int y, unsigned w, unsigned h, unsigned long rgb) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = rgb;  // the default TrueColor visual of Xvfb: 0xRRGGBB
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, w, h, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(display_, window_);
    // Xlib buffers requests. Waiting for the server here makes sure the window exists before
    // another connection grabs the screen.
    XSync(display_, False);
  }
  ~ColourWindow() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

// Alpha must be 255 everywhere. An empty buffer is refused at the end, since the loop would
// otherwise accept it without looking at a single pixel.
bool all_pixels(const std::vector<std::uint8_t>& rgba, std::uint8_t r, std::uint8_t g,
                std::uint8_t b) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
    if (rgba[i] != r || rgba[i + 1] != g || rgba[i + 2] != b || rgba[i + 3] != 255) return false;
  return !rgba.empty();
}

TEST(CaptureLive, RegionOfAColouredWindowReachesAnotherClientAsPng) {
  if (!has_display()) GTEST_SKIP() << "needs an X display";
  ColourWindow fixture(37, 41, 90, 70, 0x3366cc);
  ASSERT_TRUE(fixture.ok());
  // Lies wholly inside the window: columns 45..108 of 37..126 and rows 50..97 of 41..110, so no
  // background pixel can enter the comparison.
  const Rect inside{45, 50, 64, 48};
  platform::capture::Image image;
  // The compositor paints the new window a moment after it is mapped.
  ASSERT_TRUE(test_support::eventually(
      [&] {
        auto grabbed = platform::capture::grab(inside);
        // A failed grab counts as not yet painted and is tried again until the time runs out.
        if (!grabbed) return false;
        image = std::move(*grabbed);
        return all_pixels(image.rgba, 0x33, 0x66, 0xcc);
      },
      5s));
  EXPECT_EQ(image.width, 64u);
  EXPECT_EQ(image.height, 48u);

  // Held from before the first clipboard write to the end of the test, so that a parallel test
  // cannot replace the picture between the write and the read.
  test_support::ClipboardLock lock;
  auto png = images::png_encode_rgba(image.width, image.height, image.rgba);
  ASSERT_TRUE(png) << png.error();
  ASSERT_TRUE(capture::write_png_to_clipboard(*png));
  auto served = test_support::xclip_out(platform::pasteboard::Selection::Clipboard, "image/png");
  ASSERT_TRUE(served);
  auto decoded = test_support::strict_png_decode(*served);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 64u);
  EXPECT_EQ(decoded->height, 48u);
  EXPECT_TRUE(all_pixels(decoded->pixels, 0x33, 0x66, 0xcc));
}

TEST(CaptureLive, RectangleReachingOffTheScreenIsClipped) {
  if (!has_display()) GTEST_SKIP() << "needs an X display";
  // Only the part on the screen is returned: -30 + 50 and -20 + 40 leave 20 by 20 pixels of four
  // bytes. The second rectangle ends at x -50, and having nothing left to grab is an error, not an
  // empty image.
  auto grabbed = platform::capture::grab({-30, -20, 50, 40});
  ASSERT_TRUE(grabbed) << grabbed.error();
  EXPECT_EQ(grabbed->width, 20u);
  EXPECT_EQ(grabbed->height, 20u);
  EXPECT_EQ(grabbed->rgba.size(), 20u * 20u * 4u);
  auto outside = platform::capture::grab({-100, 0, 50, 40});
  EXPECT_FALSE(outside);
}

TEST(CaptureLive, MonitorsCoverTheScreen) {
  if (!has_display()) GTEST_SKIP() << "needs an X display";
  auto list = platform::capture::monitors();
  ASSERT_TRUE(list) << list.error();
  ASSERT_FALSE(list->empty());
  for (const MonitorInfo& m : *list) {
    EXPECT_GT(m.rect.width, 0u);
    EXPECT_GT(m.rect.height, 0u);
  }
  auto pointer = platform::capture::pointer_position();
  ASSERT_TRUE(pointer) << pointer.error();
  EXPECT_TRUE(platform::capture::monitor_at(*list, *pointer));
}

}  // namespace
