/*
 * Builds the values the framework starts from: the window descriptions, the facility commands that
 * pages may call and the update channel. app_config gathers them into one AppConfig; the
 * environment is read on the way, in update_channel. An accepted loopback endpoint there unlocks
 * two further overrides and, by way of update_fetch, plain http downloads from loopback addresses.
 * configure_modules stands apart from this and passes the program's names to the platform code.
 */
#include "app/config.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ai/http.hpp"
#include "base/identity.hpp"
#include "base/version.hpp"
#include "platform/apps.hpp"

namespace config {

namespace {

#include "update_channel.inc"

bool starts_with_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  // The cast is needed because std::tolower is undefined for negative values, which a plain char
  // above 127 can have.
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

// Update downloads over the shared HTTP client.
framework::updater::Fetch update_fetch(bool allow_loopback_http) {
  // The flag is copied into the returned function, which thus keeps the decision made when the
  // channel was built.
  return [allow_loopback_http](
             const framework::updater::FetchRequest& request,
             const framework::updater::BodySink& sink) -> std::expected<void, std::string> {
    bool secure = starts_with_scheme(request.url, "https://");
    bool loopback = allow_loopback_http && starts_with_scheme(request.url, "http://") &&
                    http::is_loopback_url(request.url);
    if (!secure && !loopback) return std::unexpected("only https addresses are accepted");
    http::Request r;
    r.url = request.url;
    for (const auto& [name, value] : request.headers)
      r.headers.push_back({name, value});
    r.timeout = request.timeout;
    // The request only points at `body`, so it has to stay in scope until send returns. The
    // answer's data goes straight to the caller's two callbacks, and success therefore carries no
    // value.
    http::BodySink body{sink.start, sink.chunk};
    r.sink = &body;
    auto sent = http::send(r);
    if (!sent) return std::unexpected(sent.error().message);
    return {};
  };
}

// The one window that keeps the framework's visibility and frame. Its address has no `window`
// query, unlike those made by floating_window.
framework::WindowConfig main_window() {
  framework::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(identity::kProductName);
  w.width = 980;
  w.height = 760;
  w.min_width = 760;
  w.min_height = 560;
  return w;  // shown, framed, focused, resizable, with a shadow: the framework defaults
}

// Frameless, transparent, shadowless, kept on top and off the task bar; hidden until its
// owner shows it.
framework::WindowConfig floating_window(std::string label, std::string view, std::string title,
                                        int width, int height) {
  // All windows load the same index.html; the `window` query value tells the page which view is
  // wanted, for example "index.html?window=voice". `label` is the name the rest of the program
  // looks the window up by, as in app.window("inline_overlay"), so a rename must be made in both
  // places.
  framework::WindowConfig w;
  w.label = std::move(label);
  w.url = "index.html?window=" + view;
  w.title = std::move(title);
  w.width = width;
  w.height = height;
  w.visible = false;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.shadow = false;
  return w;
}

// Puts one space between the short name and the given word.
std::string titled(std::string_view what) {
  return std::string(identity::kShortName) + " " + std::string(what);
}

// The vector's order is the creation order. Each adjustment through all.back() applies to the
// window pushed just before it, so these lines must stay directly behind their push_back.
std::vector<framework::WindowConfig> windows() {
  std::vector<framework::WindowConfig> all;
  all.push_back(main_window());
  all.push_back(floating_window("inline_overlay", "overlay", titled("Inline"), 300, 220));
  all.back().focus = false;  // the inline icon must not take the focus from the user's app
  all.push_back(floating_window("capture_overlay", "capture", titled("Capture"), 800, 600));
  all.back().resizable = false;
  all.back().override_redirect = true;  // covers panels and full-screen windows
  all.back().hold_focus = true;         // Escape must reach it while it is up
  all.push_back(floating_window("image_palette", "image-palette", titled("Image"), 340, 390));
  all.push_back(floating_window("voice", "voice", titled("Voice"), 360, 380));
  return all;
}

// Every window may call these facility commands from our own pages; nothing else of the
// facilities. Grouped by facility.
std::vector<std::string> granted_facility_commands() {
  // The names are matched against what the pages call, so a page that starts using another
  // facility command needs an entry here as well.
  return {
      // core:app:default
      "plugin:app|bundle_type",
      "plugin:app|identifier",
      "plugin:app|name",
      "plugin:app|register_listener",
      "plugin:app|remove_listener",
      "plugin:app|supports_multiple_windows",
      "plugin:app|version",
      "plugin:app|framework_version",
      // core:event:default
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|listen",
      "plugin:event|unlisten",
      // core:image:default
      "plugin:image|from_bytes",
      "plugin:image|from_path",
      "plugin:image|new",
      "plugin:image|rgba",
      "plugin:image|size",
      // core:menu:default
      "plugin:menu|append",
      "plugin:menu|create_default",
      "plugin:menu|get",
      "plugin:menu|insert",
      "plugin:menu|is_checked",
      "plugin:menu|is_enabled",
      "plugin:menu|items",
      "plugin:menu|new",
      "plugin:menu|popup",
      "plugin:menu|prepend",
      "plugin:menu|remove",
      "plugin:menu|remove_at",
      "plugin:menu|set_accelerator",
      "plugin:menu|set_as_app_menu",
      "plugin:menu|set_as_help_menu_for_nsapp",
      "plugin:menu|set_as_window_menu",
      "plugin:menu|set_as_windows_menu_for_nsapp",
      "plugin:menu|set_checked",
      "plugin:menu|set_enabled",
      "plugin:menu|set_icon",
      "plugin:menu|set_text",
      "plugin:menu|text",
      // core:path:default
      "plugin:path|basename",
      "plugin:path|dirname",
      "plugin:path|extname",
      "plugin:path|is_absolute",
      "plugin:path|join",
      "plugin:path|normalize",
      "plugin:path|resolve",
      "plugin:path|resolve_directory",
      // core:resources:default
      "plugin:resources|close",
      // core:tray:default
      "plugin:tray|get_by_id",
      "plugin:tray|new",
      "plugin:tray|remove_by_id",
      "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template",
      "plugin:tray|set_icon_with_as_template",
      "plugin:tray|set_menu",
      "plugin:tray|set_show_menu_on_left_click",
      "plugin:tray|set_temp_dir_path",
      "plugin:tray|set_title",
      "plugin:tray|set_tooltip",
      "plugin:tray|set_visible",
      // core:webview:default
      "plugin:webview|get_all_webviews",
      "plugin:webview|internal_toggle_devtools",
      "plugin:webview|webview_position",
      "plugin:webview|webview_size",
      // core:window:default: queries, and the maximise toggle of drag regions
      "plugin:window|activity_name",
      "plugin:window|available_monitors",
      "plugin:window|current_monitor",
      "plugin:window|cursor_position",
      "plugin:window|get_all_windows",
      "plugin:window|inner_position",
      "plugin:window|inner_size",
      "plugin:window|is_always_on_top",
      "plugin:window|is_closable",
      "plugin:window|is_decorated",
      "plugin:window|is_enabled",
      "plugin:window|is_focused",
      "plugin:window|is_fullscreen",
      "plugin:window|is_maximizable",
      "plugin:window|is_maximized",
      "plugin:window|is_minimizable",
      "plugin:window|is_minimized",
      "plugin:window|is_resizable",
      "plugin:window|is_visible",
      "plugin:window|monitor_from_point",
      "plugin:window|outer_position",
      "plugin:window|outer_size",
      "plugin:window|primary_monitor",
      "plugin:window|scale_factor",
      "plugin:window|scene_identifier",
      "plugin:window|theme",
      "plugin:window|title",
      "plugin:window|internal_toggle_maximize",
      // core:window: allow-hide, allow-start-dragging
      "plugin:window|hide",
      "plugin:window|start_dragging",
      // autostart
      "plugin:autostart|enable",
      "plugin:autostart|disable",
      "plugin:autostart|is_enabled",
      // clipboard-manager
      "plugin:clipboard-manager|read_text",
      "plugin:clipboard-manager|write_text",
      // dialog
      "plugin:dialog|open",
      "plugin:dialog|save",
      // fs: only to a path just chosen in the save dialog
      "plugin:fs|write_text_file",
      // global-shortcut
      "plugin:global-shortcut|register",
      "plugin:global-shortcut|unregister",
      // updater
      "plugin:updater|check",
      "plugin:updater|download",
      "plugin:updater|install",
      "plugin:updater|download_and_install",
      // process
      "plugin:process|restart",
  };
}

}  // namespace

// Starts from the built-in endpoint and key and then applies the environment. An unset or empty
// variable changes nothing, and a refused address leaves the built-in endpoint in place with a
// line on stderr.
framework::updater::Channel update_channel() {
  framework::updater::Channel channel;
  channel.endpoint = std::string(kUpdateEndpoint);
  channel.public_key = std::string(kUpdatePublicKey);
  bool loopback = false;
  if (const char* value = std::getenv(kUpdateEndpointEnv); value && *value) {
    if (auto accepted = http::acceptable_base_url(value)) {
      // Stores the address that acceptable_base_url gives back rather than the raw text of the
      // variable. The loopback test uses the same result, so both refer to one address.
      channel.endpoint = *accepted;
      loopback = http::is_loopback_url(*accepted);
    } else {
      std::fprintf(stderr, "%s ignored: only https, or http to a loopback address, is accepted\n",
                   kUpdateEndpointEnv);
    }
  }
  // The key and the install path can be replaced only while the endpoint is on this machine. With
  // an https override to another host, the built-in public key stays in force and both variables
  // are ignored.
  if (loopback) {
    if (const char* key = std::getenv(kUpdatePublicKeyEnv); key && *key) channel.public_key = key;
    if (const char* path = std::getenv(kUpdateInstallPathEnv); path && *path)
      channel.install_path = path;
  }
  // Must follow the endpoint check: update_fetch copies the flag, so a later change to `loopback`
  // would not reach it.
  channel.fetch = update_fetch(loopback);
  return channel;
}

// Each call reads the environment again through update_channel and builds new vectors.
framework::AppConfig app_config() {
  framework::AppConfig c;
  c.product_name = std::string(identity::kProductName);
  c.identifier = std::string(identity::kIdentifier);
  c.version = version::kVersion;
  c.wm_class_name = std::string(identity::kWmClassName);
  c.csp = std::string(kContentSecurityPolicy);
  c.windows = windows();
  c.granted_facility_commands = granted_facility_commands();
  // Stored as a pointer, so the embedded assets must outlive the configuration.
  c.assets = &embedded_assets();
  c.update_channel = update_channel();
  c.window_icon_png = window_icon_png();
  return c;
}

void configure_modules() {
  // Both names are passed, the window class and the product name, so that a window can be
  // recognised as the program's own by either.
  platform::apps::set_own_names(
      {std::string(identity::kWmClassName), std::string(identity::kProductName)});
}

}  // namespace config
