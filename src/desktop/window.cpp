#include "desktop/window.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>

#include <glib.h>

#include "base/glib_holders.hpp"
#include "base/state.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "platform/apps.hpp"

namespace window {

namespace {

constexpr std::string_view kAccessibilityPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
constexpr std::string_view kScreenRecordingPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

// Unicode White_Space, and the C0 and C1 control characters.
bool is_space_or_control(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || text::is_white_space(cp);
}

// Window requests belong to the main thread; helpers called elsewhere hand themselves over.
template <class F>
bool forwarded_to_main(F&& work) {
  if (framework::on_main_thread()) return false;
  framework::post_to_main(std::forward<F>(work));
  return true;
}

// Remembers the application in front as the panel's paste-back target. One of our own windows is
// never a target: a press while it is in front keeps the previous target.
void record_popup_source() {
  auto front = platform::apps::frontmost_window();
  if (!front || front->pid <= 0) return;
  auto app = platform::apps::identify(*front, {});
  if (app && app->own) return;
  state::POPUP_SOURCE_PID.set(state::SourceApp{front->pid, front->window});
}

}  // namespace

void show_popup(framework::AppHandle& app) {
  if (forwarded_to_main([&app] { show_popup(app); })) return;
  record_popup_source();
  framework::Window main = app.window(kMainLabel);
  if (!main.exists()) return;
  // Each request is made even when an earlier one failed.
  (void)main.unminimize();
  (void)main.show();
  (void)main.set_focus();
  state::MAIN_SHOWN.store(true);
}

bool main_window_focused(framework::AppHandle& app) {
  if (framework::on_main_thread()) return app.window(kMainLabel).is_focused();
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> focused = answer->get_future();
  framework::post_to_main([&app, answer] { answer->set_value(main_window_focused(app)); });
  // A main loop busy for this long counts as not focused rather than holding the caller.
  if (focused.wait_for(std::chrono::seconds(1)) != std::future_status::ready) return false;
  return focused.get();
}

void set_dock_icon_visible(framework::AppHandle& app, bool visible) {
  if (auto set = app.window(kMainLabel).set_skip_taskbar(!visible); !set)
    std::fprintf(stderr, "set_dock_icon_visible(%s) failed: %s\n", visible ? "true" : "false",
                 set.error().c_str());
}

void close_main_window(framework::AppHandle& app, bool tray_icon_shown) {
  framework::Window main = app.window(kMainLabel);
  auto closed = tray_icon_shown ? main.hide() : main.minimize();
  if (!closed) return;
  state::MAIN_SHOWN.store(false);
}

void force_topmost(framework::AppHandle& app, std::string_view label) {
  if (forwarded_to_main([&app, label = std::string(label)] { force_topmost(app, label); })) return;
  framework::Window window = app.window(label);
  (void)window.set_always_on_top(false);
  (void)window.set_always_on_top(true);
  // Override-redirect windows have no window manager to keep them above.
  (void)window.raise();
}

framework::Result show_main_window(framework::AppHandle& app) {
  show_popup(app);
  return {};
}

framework::Size fitted_main_size(std::uint32_t height, int scale, int inner_width,
                                 const std::optional<framework::Monitor>& monitor) {
  const double f = scale > 0 ? scale : 1;
  std::int64_t candidate = height;
  if (monitor) {
    const double monitor_scale = monitor->scale > 0 ? monitor->scale : 1;
    double limit = std::max(monitor->height / monitor_scale - kMonitorReserve,
                            static_cast<double>(kMinMainHeight));
    candidate = std::min<std::int64_t>(height, static_cast<std::int64_t>(std::trunc(limit)));
  }
  std::int64_t new_height = height < kMinMainHeight ? kMinMainHeight : candidate;
  std::int64_t new_width = std::max<std::int64_t>(1, std::llround(inner_width / f));
  // With no monitor nothing else bounds the height; X11 cannot take more than 16-bit sizes.
  const std::int64_t most = std::max<std::int64_t>(1, kMaxWindowExtent / static_cast<int>(f));
  return framework::Size{static_cast<int>(std::min(new_width, most)),
                         static_cast<int>(std::min(new_height, most))};
}

std::optional<framework::Position> kept_main_position(framework::Position frame, int frame_height,
                                                      const std::optional<framework::Rect>& area) {
  if (!area || area->width <= 0 || area->height <= 0) return std::nullopt;
  // 64-bit: a frame near the X11 limit plus its height does not fit in an int.
  const std::int64_t top = area->y, bottom = std::int64_t(area->y) + area->height;
  if (std::int64_t(frame.y) + frame_height <= bottom) return std::nullopt;
  const std::int64_t y = std::max(top, bottom - frame_height);
  if (y == frame.y) return std::nullopt;
  return framework::Position{frame.x, static_cast<int>(y)};
}

framework::Result fit_main_window(framework::AppHandle& app, std::uint32_t height) {
  framework::Window main = app.window(kMainLabel);
  if (!main.exists()) return std::unexpected(std::string("main window not found"));
  const int scale = std::max(1, main.scale_factor());
  auto inner = TRY(main.inner_size());
  const std::optional<framework::Monitor> monitor = main.current_monitor();
  const framework::Size size = fitted_main_size(height, scale, inner.width, monitor);
  // The decorations' height, read before the new size takes effect (both sizes are current).
  auto outer = main.outer_size();
  TRY(main.set_size(size));

  // The top edge stays put unless the taller window would leave the screen; failures here are
  // not reported.
  auto position = main.outer_position();
  if (!position || !outer) return {};
  const int decorations = std::max(0, outer->height - inner.height);
  std::optional<framework::Position> moved =
      kept_main_position(*position, size.height * scale + decorations, main.monitor_work_area());
  if (!moved) return {};
  // The framework places windows in logical pixels.
  auto to_logical = [scale](int physical) {
    return static_cast<int>(std::floor(static_cast<double>(physical) / scale));
  };
  (void)main.set_position(framework::Position{to_logical(moved->x), to_logical(moved->y)});
  return {};
}

framework::Result check_open_url(std::string_view url) {
  bool allowed = url == kAccessibilityPane || url == kScreenRecordingPane ||
                 url.starts_with("https://") || url.starts_with("http://");
  if (!allowed)
    return std::unexpected(
        std::string("open_url only accepts http(s) or allow-listed System Settings URLs"));
  // By code point, not byte: 0x85 and 0xA0 also occur inside ordinary letters' UTF-8.
  for (std::size_t at = 0; at < url.size();) {
    std::optional<char32_t> cp = text::next_code_point(url, at);
    if (!cp || is_space_or_control(*cp))
      return std::unexpected(
          std::string("open_url rejected a URL containing whitespace or control characters"));
  }
  return {};
}

framework::Result open_url(std::string_view url) {
  TRY(check_open_url(url));
  // An argument vector, never a shell; the browser is left to run on its own (GLib reaps it).
  std::string address(url);
  std::array<char*, 3> argv = {const_cast<char*>("xdg-open"), address.data(), nullptr};
  GError* raw = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &raw)) {
    holders::GErrorPtr error(raw);
    return std::unexpected("failed to launch browser: " + std::string(error->message));
  }
  return {};
}

std::string get_platform() {
  return "linux";
}

void quit_app(framework::AppHandle& app) {
  app.exit(0);
}

void set_locale(std::string_view locale) {
  state::CURRENT_LOCALE.set(std::string(locale));
}

}  // namespace window
