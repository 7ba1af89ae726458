/*
 * Carries a screen capture from the overlay to the clipboard. Opening records the window in front
 * and the monitor under the pointer, hides a visible main window, freezes the monitor's picture
 * and shows the overlay over it. Each of the three grabs then hides the overlay, waits for the
 * screen to repaint, reads the pixels and hands them to conclude, which encodes a PNG, writes it
 * to the clipboard and brings back the main window or opens the image palette. The steps share the
 * flags and guarded values in state; geometry and window choice are pure functions near the end.
 */
#include "desktop/capture.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/identity.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "desktop/shortcuts.hpp"
#include "desktop/window.hpp"
#include "history/images.hpp"
#include "platform/apps.hpp"
#include "platform/capture.hpp"
#include "platform/pasteboard.hpp"

namespace capture {

namespace {

constexpr std::uint32_t kPaletteWidth = 340;
constexpr std::uint32_t kPaletteHeight = 390;
constexpr std::uint32_t kMinWindowSide = 40;  // logical points
constexpr auto kRegionSettle = std::chrono::milliseconds(80);
constexpr auto kWindowSettle = std::chrono::milliseconds(90);
constexpr auto kMainLoopWait = std::chrono::seconds(5);

const char* const kEmptySelection = "Selection is empty or outside the monitor.";

// Runs `work` on the main thread and waits for it: a grab must not read the screen before the
// overlay is really gone. Nothing when the main loop does not answer in time.
template <class F>
auto on_main(F work) -> std::optional<decltype(work())> {
  using R = decltype(work());
  // Posting and waiting here would block the very loop that must run the work, until the time-out.
  if (framework::on_main_thread()) return work();
  // The promise is shared because the caller may give up first: the posted work can still run
  // later, and then stores its answer in a promise that has outlived this call.
  auto done = std::make_shared<std::promise<R>>();
  std::future<R> answer = done->get_future();
  framework::post_to_main([done, work = std::move(work)]() mutable { done->set_value(work()); });
  if (answer.wait_for(kMainLoopWait) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// Rounds to a whole number and holds it within 32 bits, since casting a double outside the
// target's range is undefined. The negated test also catches NaN: -3.2 and NaN give 0, 2.5 gives
// 3, 5e9 gives 4294967295.
std::uint32_t unsigned_nearest(double v) {
  double n = nearest(v);
  if (!(n > 0)) return 0;
  return n >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(n);
}

// Saturates before the cast, which truncates, so callers pass values that are already whole. NaN
// must not come in: std::clamp would let it through to the cast.
std::int32_t clamp_i32(double v) {
  return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

framework::Monitor as_framework_monitor(const platform::capture::Rect& r, double scale) {
  return framework::Monitor{r.x, r.y, static_cast<int>(r.width), static_cast<int>(r.height),
                            std::max(1, static_cast<int>(scale))};
}

// The RandR monitor holding a point, for keeping a window inside it.
std::optional<framework::Monitor> monitor_holding(state::PhysicalPosition p, double scale) {
  auto list = platform::capture::monitors();
  if (!list) return std::nullopt;
  auto rect = platform::capture::monitor_at(*list, {p.x, p.y});
  if (!rect) return std::nullopt;
  return as_framework_monitor(*rect, scale);
}

// Floor rather than integer division, because monitors left of or above the origin have negative
// coordinates: -5 at scale 2 gives -3, where C++ division would give -2. A scale below 1 counts as
// 1.
int to_logical(int physical, int scale) {
  return static_cast<int>(std::floor(static_cast<double>(physical) / std::max(1, scale)));
}

// The GDK scale of our windows, which is also the pages' device pixel ratio.
double window_scale(framework::AppHandle& app) {
  // The overlay window answers for all of the program's windows. A main loop that does not answer
  // in time, or a scale of 0, gives 1.0, so that later divisions never meet a zero.
  auto scale = on_main([&app] { return app.window(kOverlayLabel).scale_factor(); });
  return scale && *scale > 0 ? *scale : 1.0;
}

void report_opening_failure(framework::AppHandle& app, const std::string& text) {
  std::fprintf(stderr, "capture overlay: %s\n", text.c_str());
  app.emit("capture-error", nlohmann::json(text));
}

// Shows the main window again without focus when an opening that hid it fails.
class MainRestoreGuard {
 public:
  explicit MainRestoreGuard(framework::AppHandle& app) : app_(app) {}
  // Acts only when armed, which show_capture_overlay_inner does after hiding the main window;
  // show_capture_overlay disarms it once the overlay is up. Clearing the flag keeps a later
  // restore_main_after_capture from showing the window a second time.
  ~MainRestoreGuard() {
    if (!armed_) return;
    framework::Window main = app_.window(window::kMainLabel);
    if (main.exists()) (void)main.show();
    state::MAIN_HIDDEN_FOR_CAPTURE.store(false);
  }
  MainRestoreGuard(const MainRestoreGuard&) = delete;
  MainRestoreGuard& operator=(const MainRestoreGuard&) = delete;
  void arm() { armed_ = true; }
  bool armed() const { return armed_; }
  void disarm() { armed_ = false; }

 private:
  framework::AppHandle& app_;
  bool armed_ = false;
};

// Where the page finds the picture of the monitor it covers.
constexpr std::string_view kScreenPath = "/capture-screen.bmp";

// The overlay shows the monitor as it was when the capture began, taken before the overlay
// covers it: the window draws the picture under its page at once, and the page gets it to paint
// as its own opaque background. A transparent page alone shows black without a compositor, and
// WebKit drawing without accelerated compositing keeps old translucent paint wherever the page
// changes (a trail of selection boxes darkening into an opaque fill). The page learns of each
// opening, with the picture's address or none, through "capture-overlay-opened".
void freeze_screen(framework::AppHandle& app, framework::Window& overlay,
                   const state::MonitorGeometry& monitor, bool main_just_hidden) {
  // Counts the successful freezes so that each address differs, ending in "?1", then "?2", while
  // the resource keeps one path. A page that caches pictures by address then does not paint the
  // previous screen.
  static std::uint64_t generation = 0;
  nlohmann::json screen = nullptr;
  // A lambda, so that TRY can leave at the first failure while the event below is still sent.
  // `screen` is set last: the page gets an address only once the picture is stored, and null
  // otherwise, and the overlay opens either way.
  auto frozen = [&]() -> std::expected<void, std::string> {
    framework::sync_display();
    // Windows the main window covered repaint themselves once it is gone.
    if (main_just_hidden) std::this_thread::sleep_for(kRegionSettle);
    auto picture =
        TRY(platform::capture::grab({monitor.x, monitor.y, monitor.width, monitor.height}));
    TRY(overlay.set_backdrop(picture.width, picture.height, picture.rgba));
    std::string bmp = TRY(images::bmp_encode_rgba(picture.width, picture.height, picture.rgba));
    app.put_resource(std::string(kScreenPath), "image/bmp",
                     std::make_shared<const std::string>(std::move(bmp)));
    screen = std::string(kScreenPath) + "?" + std::to_string(++generation);
    return {};
  }();
  if (!frozen)
    std::fprintf(stderr, "capture overlay: cannot freeze the screen: %s\n", frozen.error().c_str());
  app.emit_to(kOverlayLabel, "capture-overlay-opened", nlohmann::json{{"screen", screen}});
}

// Drops the picture of the last opening.
void thaw_screen(framework::AppHandle& app, framework::Window& overlay) {
  overlay.clear_backdrop();
  app.drop_resource(std::string(kScreenPath));
}

std::expected<void, std::string> show_capture_overlay_inner(framework::AppHandle& app,
                                                            MainRestoreGuard& guard) {
  // X11 needs no permission to read the screen.
  std::optional<state::SourceApp> source;
  // Read before the main window is hidden, since hiding it changes which window is in front. When
  // no usable window is found, the empty value replaces the source of the previous capture.
  if (auto front = platform::apps::frontmost_window(); front && front->pid > 0)
    source = state::SourceApp{front->pid, front->window};
  state::CAPTURE_SOURCE_PID.set(source);

  framework::Window main = app.window(window::kMainLabel);
  if (main.exists() && main.is_visible() && !main.is_minimized()) {
    (void)main.hide();
    // Set together with the guard: the flag tells restore_main_after_capture to bring the window
    // back after a grab or a cancel, while the guard covers an opening that fails before either
    // can happen.
    state::MAIN_HIDDEN_FOR_CAPTURE.store(true);
    guard.arm();
  }

  state::MonitorGeometry monitor = TRY(cursor_monitor_geometry(app));
  // Recorded so that the page's size query and the grabs use the monitor the overlay covers, even
  // when the pointer has since moved to another one.
  state::OVERLAY_MONITOR.set(monitor);

  framework::Window overlay = app.window(kOverlayLabel);
  if (!overlay.exists()) return std::unexpected(std::string("capture_overlay window not found"));
  (void)overlay.unminimize();
  freeze_screen(app, overlay, monitor, guard.armed());
  // The window calls take logical units while the monitor's record is in physical pixels: 3840 by
  // 2160 at scale 2 becomes 1920 by 1080.
  const int scale = std::max(1, overlay.scale_factor());
  TRY(overlay.set_position({to_logical(monitor.x, scale), to_logical(monitor.y, scale)}));
  TRY(overlay.set_size(
      {static_cast<int>(monitor.width) / scale, static_cast<int>(monitor.height) / scale}));
  TRY(overlay.show());
  window::force_topmost(app, kOverlayLabel);
  // The focus also raises it: override-redirect windows stack above panels and full screens.
  if (auto focused = overlay.set_focus(); !focused)
    std::fprintf(stderr, "capture overlay: raising failed: %s\n", focused.error().c_str());
  return {};
}

// The window ops every grab starts with; the settle wait lets the compositor repaint what the
// overlay covered.
void hide_overlay_and_settle(framework::AppHandle& app, bool palettes_too,
                             std::chrono::milliseconds settle) {
  // One trip to the main thread does all the hiding. hide_floating_palettes calls on_main again,
  // which here runs its work directly instead of posting it. The settle wait starts after this
  // returns, on the calling thread.
  on_main([&app, palettes_too] {
    framework::Window overlay = app.window(kOverlayLabel);
    (void)overlay.hide();
    thaw_screen(app, overlay);
    if (palettes_too) hide_floating_palettes(app);
    framework::sync_display();
    return true;
  });
  std::this_thread::sleep_for(settle);
}

std::expected<void, std::string> finish_capture(framework::AppHandle& app,
                                                const CaptureResult& result, std::string png,
                                                state::PhysicalPosition anchor) {
  // The clipboard comes first: if the write fails, no palette opens and "capture-complete" is not
  // sent, and conclude still restores the main window.
  TRY(write_png_to_clipboard(std::move(png)));
  restore_main_after_capture(app);
  on_main([&app, anchor] {
    framework::Window main = app.window(window::kMainLabel);
    // When the main window is up, perhaps just restored by the call above, neither the popup nor
    // the palette is needed.
    const bool main_up =
        main.exists() && main.is_visible() && !main.is_minimized() && state::MAIN_SHOWN.load();
    if (main_up) return true;
    if (state::CAPTURE_ORIGIN_IS_MAIN.load()) {
      window::show_popup(app);
      return true;
    }
    auto shown = [&]() -> framework::Result {
      framework::Window palette = app.window(kPaletteLabel);
      if (!palette.exists()) return std::unexpected(std::string("image_palette window not found"));
      (void)palette.unminimize();
      const int scale = std::max(1, palette.scale_factor());
      framework::Position at = shortcuts::clamp_overlay_position(
          {anchor.x, anchor.y}, kPaletteWidth, kPaletteHeight, monitor_holding(anchor, scale));
      TRY(palette.set_position({to_logical(at.x, scale), to_logical(at.y, scale)}));
      TRY(palette.show());
      window::force_topmost(app, kPaletteLabel);
      (void)palette.set_focus();
      state::IMAGE_PALETTE_OPEN.store(true);
      return {};
    }();
    // The image is on the clipboard by now, so a palette that fails to open is only reported and
    // the capture still completes.
    if (!shown) {
      std::fprintf(stderr, "image palette: %s\n", shown.error().c_str());
      app.emit("image-palette-error", nlohmann::json(shown.error()));
    }
    return true;
  });
  app.emit("capture-complete", nlohmann::json{{"width", result.width}, {"height", result.height}});
  return {};
}

// Encodes, finishes and answers; the main window comes back on every path.
std::expected<CaptureResult, std::string> conclude(
    framework::AppHandle& app, const std::expected<platform::capture::Image, std::string>& image,
    state::PhysicalPosition anchor) {
  // TRY returns from this lambda, not from conclude, so a failure still reaches the restore below.
  // After a success finish_capture has already restored the window, and the second call finds the
  // flag cleared.
  auto outcome = [&]() -> std::expected<CaptureResult, std::string> {
    if (!image) return std::unexpected(image.error());
    std::string png = TRY(images::png_encode_rgba(image->width, image->height, image->rgba));
    // The base64 copy is made first because the next line moves the PNG away.
    CaptureResult result{images::base64(png), image->width, image->height};
    TRY(finish_capture(app, result, std::move(png), anchor));
    return result;
  }();
  restore_main_after_capture(app);
  return outcome;
}

platform::capture::Rect monitor_rect(const state::MonitorGeometry& m) {
  return {m.x, m.y, m.width, m.height};
}

}  // namespace

// --- the overlay

void request_capture_overlay(framework::AppHandle& app, bool from_main) {
  // An overlay that is already visible keeps its origin flag and its frozen picture; the second
  // request is dropped.
  if (capture_overlay_already_open(app)) return;
  state::CAPTURE_ORIGIN_IS_MAIN.store(from_main);
  show_capture_overlay(app);
}

void show_capture_overlay(framework::AppHandle& app) {
  MainRestoreGuard guard(app);
  auto opened = show_capture_overlay_inner(app, guard);
  if (opened) {
    guard.disarm();
    return;
  }
  report_opening_failure(app, opened.error());
}

bool capture_overlay_already_open(framework::AppHandle& app) {
  framework::Window overlay = app.window(kOverlayLabel);
  return overlay.exists() && overlay.is_visible();
}

void restore_main_after_capture(framework::AppHandle& app) {
  // The exchange reads and clears in one step, so of several callers only one shows the window,
  // and a capture that did not hide it shows nothing.
  if (!state::MAIN_HIDDEN_FOR_CAPTURE.exchange(false)) return;
  on_main([&app] {
    window::show_popup(app);
    return true;
  });
}

framework::Result capture_overlay_cancel(framework::AppHandle& app) {
  framework::Window overlay = app.window(kOverlayLabel);
  if (overlay.exists()) TRY(overlay.hide());
  thaw_screen(app, overlay);
  restore_main_after_capture(app);
  return {};
}

std::expected<state::MonitorGeometry, std::string> overlay_or_cursor_geometry(
    framework::AppHandle& app) {
  // The monitor of the latest opening wins over the pointer, which is asked only while no opening
  // has recorded one. The record stays after the overlay closes.
  if (auto recorded = state::OVERLAY_MONITOR.get()) return *recorded;
  return cursor_monitor_geometry(app);
}

std::expected<state::MonitorGeometry, std::string> cursor_monitor_geometry(
    framework::AppHandle& app) {
  auto pointer = platform::capture::pointer_position();
  if (!pointer) return std::unexpected(std::string("could not read cursor position"));
  auto list = platform::capture::monitors();
  std::optional<platform::capture::Rect> rect;
  if (list) rect = platform::capture::monitor_at(*list, *pointer);
  if (!rect) return std::unexpected(std::string("Could not resolve a monitor under the cursor."));
  return state::MonitorGeometry{rect->x, rect->y, rect->width, rect->height, window_scale(app)};
}

// The page lays itself out in logical units: 2560 by 1440 pixels at factor 2 are reported as 1280
// by 720.
std::expected<OverlayMonitorInfo, std::string> get_overlay_monitor_info(framework::AppHandle& app) {
  state::MonitorGeometry m = TRY(overlay_or_cursor_geometry(app));
  return OverlayMonitorInfo{m.width / m.scale_factor, m.height / m.scale_factor, m.scale_factor};
}

// --- the grabs

std::expected<CaptureResult, std::string> capture_region_grab(framework::AppHandle& app,
                                                              double logical_x, double logical_y,
                                                              double logical_w, double logical_h) {
  auto monitor = overlay_or_cursor_geometry(app);
  // The opening may have hidden the main window, so an exit that does not reach conclude has to
  // restore it itself.
  if (!monitor) {
    restore_main_after_capture(app);
    return std::unexpected(monitor.error());
  }
  const state::MonitorGeometry m = *monitor;
  // Asked while the overlay is still on screen. The page's coordinates start at the overlay's
  // corner, so its distance from the monitor's corner is added to them: an overlay at x 1930 on a
  // monitor at x 1920 with factor 2 gives a dx of 5.
  auto offset = on_main([&app] { return app.window(kOverlayLabel).outer_position(); });
  double dx = 0, dy = 0;
  if (offset && *offset) {
    dx = ((*offset)->x - m.x) / m.scale_factor;
    dy = ((*offset)->y - m.y) / m.scale_factor;
  }
  hide_overlay_and_settle(app, true, kRegionSettle);
  // Planned after the hiding, so an empty selection also closes the overlay before its error is
  // returned.
  auto region = plan_region(logical_x, logical_y, logical_w, logical_h, dx, dy, m);
  if (!region) {
    restore_main_after_capture(app);
    return std::unexpected(region.error());
  }
  PixelRect px = region_pixels(*region, m);
  return conclude(app, platform::capture::grab({px.x, px.y, px.width, px.height}),
                  region_anchor(*region, m));
}

std::expected<CaptureResult, std::string> capture_window_grab(framework::AppHandle& app) {
  hide_overlay_and_settle(app, false, kWindowSettle);
  auto chosen = [&]()
      -> std::expected<std::pair<platform::capture::Image, state::PhysicalPosition>, std::string> {
    state::MonitorGeometry m = TRY(overlay_or_cursor_geometry(app));
    auto listed = platform::capture::windows_front_to_back();
    if (!listed) return std::unexpected("enumerate windows failed: " + listed.error());
    if (listed->empty()) return std::unexpected(std::string("no windows found"));
    std::vector<WindowCandidate> candidates;
    for (const auto& w : *listed)
      candidates.push_back({w.id, w.pid, w.app_name, w.rect.width, w.rect.height});
    std::optional<std::int32_t> source;
    if (auto s = state::CAPTURE_SOURCE_PID.get()) source = s->pid;
    auto id = pick_window(candidates, source, static_cast<std::int32_t>(getpid()), m.scale_factor);
    if (!id) return std::unexpected(std::string("no capturable window found"));
    // Listed again: the window may have gone while the list was read.
    auto now = platform::capture::windows_front_to_back();
    if (!now) return std::unexpected("enumerate windows failed: " + now.error());
    // Matched by id alone, and the rectangle is taken from this newer list, so a window that moved
    // in the meantime is grabbed where it is now.
    auto it = std::find_if(now->begin(), now->end(), [&](const auto& w) { return w.id == *id; });
    if (it == now->end()) return std::unexpected(std::string("chosen window vanished"));
    auto image = platform::capture::grab(it->rect);
    if (!image) return std::unexpected("capture window failed: " + image.error());
    if (image->width == 0 || image->height == 0)
      return std::unexpected(std::string("captured window image was empty"));
    return std::pair{std::move(*image), state::PhysicalPosition{it->rect.x, it->rect.y}};
  }();
  if (!chosen) {
    restore_main_after_capture(app);
    return std::unexpected(chosen.error());
  }
  return conclude(app, std::move(chosen->first), chosen->second);
}

std::expected<CaptureResult, std::string> capture_fullscreen_grab(framework::AppHandle& app) {
  auto monitor = overlay_or_cursor_geometry(app);
  if (!monitor) {
    restore_main_after_capture(app);
    return std::unexpected(monitor.error());
  }
  const state::MonitorGeometry m = *monitor;
  hide_overlay_and_settle(app, true, kRegionSettle);
  auto image = platform::capture::grab(monitor_rect(m));
  if (!image) image = std::unexpected("capture monitor failed: " + image.error());
  // Half the width is added in 64 bits, so the sum cannot overflow before clamp_i32 limits it: a
  // monitor 1920 wide at x 1920 gives 2880. The centre serves as the palette's anchor, as there is
  // no selection corner to use.
  state::PhysicalPosition centre{clamp_i32(m.x + std::int64_t(m.width) / 2),
                                 clamp_i32(m.y + std::int64_t(m.height) / 2)};
  return conclude(app, image, centre);
}

std::expected<void, std::string> write_png_to_clipboard(std::string png) {
  std::vector<platform::pasteboard::TargetData> targets;
  targets.push_back({"image/png", std::move(png)});
  auto written = platform::pasteboard::write_targets(std::move(targets));
  if (!written)
    return std::unexpected("write captured image to clipboard failed: " + written.error().message);
  return {};
}

// --- the image palette

framework::Result image_palette_hide(framework::AppHandle& app) {
  framework::Window palette = app.window(kPaletteLabel);
  // A failed hide returns here with IMAGE_PALETTE_OPEN unchanged, so the flag does not claim that
  // the palette is gone.
  if (palette.exists()) TRY(palette.hide());
  state::IMAGE_PALETTE_OPEN.store(false);
  return {};
}

framework::Result image_palette_resize(framework::AppHandle& app, std::uint32_t width,
                                       std::uint32_t height) {
  framework::Window palette = app.window(kPaletteLabel);
  if (!palette.exists()) return std::unexpected(std::string("image_palette window not found"));
  framework::Size size = clamp_palette_size(width, height);
  TRY(palette.set_size(size));
  // The new size may reach past the monitor's edge, so the position is clamped again. Without a
  // known position the resize alone counts as success, and a failed move is ignored.
  auto position = palette.outer_position();
  if (!position) return {};
  const int scale = std::max(1, palette.scale_factor());
  framework::Position kept = shortcuts::clamp_overlay_position(
      *position, static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height),
      monitor_holding({position->x, position->y}, scale));
  (void)palette.set_position({to_logical(kept.x, scale), to_logical(kept.y, scale)});
  return {};
}

void raise_open_palette(framework::AppHandle& app) {
  const bool text = state::TEXT_PALETTE_OPEN.load();
  if (!text && !state::IMAGE_PALETTE_OPEN.load()) return;
  std::string_view label = text ? kInlineLabel : kPaletteLabel;
  framework::Window palette = app.window(label);
  if (palette.exists()) {
    (void)palette.unminimize();
    (void)palette.show();
    window::force_topmost(app, label);
  }
  if (text) app.emit_to(kInlineLabel, "inline-overlay-raised", nullptr);
}

void hide_floating_palettes(framework::AppHandle& app) {
  on_main([&app] {
    for (std::string_view label : {kPaletteLabel, kInlineLabel})
      if (framework::Window w = app.window(label); w.exists()) (void)w.hide();
    return true;
  });
  state::IMAGE_PALETTE_OPEN.store(false);
  state::TEXT_PALETTE_OPEN.store(false);
}

// --- pure parts

double nearest(double v) {
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
  return std::round(v);
}

// Turns the page's selection into whole logical points inside the monitor. A start beyond the
// right or bottom edge is refused, and a size reaching past it is cut: on a 1920 by 1080 monitor
// at factor 1, x 1900 with width 100 keeps its x and gets width 20.
std::expected<Region, std::string> plan_region(double logical_x, double logical_y, double logical_w,
                                               double logical_h, double dx, double dy,
                                               const state::MonitorGeometry& monitor) {
  // Written as a negated test so that NaN fails it too, along with zero and negative sizes.
  if (!(logical_w > 0 && logical_h > 0)) return std::unexpected(std::string(kEmptySelection));
  const double x = nearest(logical_x + dx), y = nearest(logical_y + dy);
  const double w = nearest(logical_w), h = nearest(logical_h);
  if (!std::isfinite(x) || !std::isfinite(y) || std::isinf(w) || std::isinf(h))
    return std::unexpected(std::string(kEmptySelection));
  const double s = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  const std::uint32_t mw = unsigned_nearest(monitor.width / s);
  const std::uint32_t mh = unsigned_nearest(monitor.height / s);
  const std::uint32_t x0 = unsigned_nearest(x), y0 = unsigned_nearest(y);
  if (!(x0 < mw && y0 < mh)) return std::unexpected(std::string(kEmptySelection));
  const std::uint32_t cw = std::min(mw - x0, unsigned_nearest(w));
  const std::uint32_t ch = std::min(mh - y0, unsigned_nearest(h));
  // A sliver 0.4 points wide passes the first test but rounds to 0 and is refused here.
  if (cw == 0 || ch == 0) return std::unexpected(std::string(kEmptySelection));
  return Region{x0, y0, cw, ch};
}

// Scales to physical pixels and adds the monitor's place on the desktop: x 100 and width 50 at
// factor 2, on a monitor at x 1920, become x 2120 and width 100.
PixelRect region_pixels(const Region& r, const state::MonitorGeometry& m) {
  const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
  return PixelRect{clamp_i32(m.x + nearest(r.x * s)), clamp_i32(m.y + nearest(r.y * s)),
                   unsigned_nearest(r.width * s), unsigned_nearest(r.height * s)};
}

state::PhysicalPosition region_anchor(const Region& r, const state::MonitorGeometry& m) {
  const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
  return {clamp_i32(m.x + nearest(s * r.x)), clamp_i32(m.y + nearest(s * r.y))};
}

bool is_system_ui_owner(std::string_view app_name) {
  // macOS system owners, then the panels, docks and desktops of the Linux desktops.
  static constexpr std::array<std::string_view, 25> kOwners = {"dock",
                                                               "spotlight",
                                                               "coreautha",
                                                               "wallpaper",
                                                               "screenshot",
                                                               "window server",
                                                               "controlcenter",
                                                               "control center",
                                                               "universalcontrol",
                                                               "notificationcenter",
                                                               "notification center",
                                                               "gnome-shell",
                                                               "plasmashell",
                                                               "xfce4-panel",
                                                               "xfdesktop",
                                                               "plank",
                                                               "docky",
                                                               "cairo-dock",
                                                               "lxpanel",
                                                               "tint2",
                                                               "polybar",
                                                               "mate-panel",
                                                               "budgie-panel",
                                                               "nautilus-desktop",
                                                               "desktop_window"};
  // Compared trimmed and in lower case, so entries in kOwners must be lower case as well. They
  // match only as a whole, while the program's own name matches anywhere: "Plank " is an owner,
  // "plank settings" is not.
  std::string name(text::trim_white_space(app_name));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name.find(identity::kPackageName) != std::string::npos) return true;
  return std::find(kOwners.begin(), kOwners.end(), name) != kOwners.end();
}

std::optional<std::uint64_t> pick_window(const std::vector<WindowCandidate>& candidates,
                                         std::optional<std::int32_t> source_pid,
                                         std::int32_t own_pid, double scale) {
  const double s = scale > 0 ? scale : 1.0;
  // The limit is in logical points, so at factor 2 a window needs at least 80 pixels each way.
  auto big_enough = [s](const WindowCandidate& c) {
    return c.width / s >= kMinWindowSide && c.height / s >= kMinWindowSide;
  };
  // The application in front when the capture began is tried first, unless it is this program. If
  // it has no suitable window, the second loop takes the first suitable one of any other process.
  // Both loops rely on the list running front to back.
  const bool source_counts = source_pid && *source_pid >= 0 && *source_pid != own_pid;
  if (source_counts)
    for (const WindowCandidate& c : candidates)
      if (c.pid == *source_pid && big_enough(c) && !is_system_ui_owner(c.app_name)) return c.id;
  for (const WindowCandidate& c : candidates)
    if (c.pid != own_pid && big_enough(c) && !is_system_ui_owner(c.app_name)) return c.id;
  return std::nullopt;
}

framework::Size clamp_palette_size(std::uint32_t width, std::uint32_t height) {
  // Clamped while still unsigned, so a huge request becomes 480 or 720 instead of turning negative
  // as an int.
  return {static_cast<int>(std::clamp<std::uint32_t>(width, 280, 480)),
          static_cast<int>(std::clamp<std::uint32_t>(height, 120, 720))};
}

}  // namespace capture
