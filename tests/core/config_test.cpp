/*
 * Checks the application configuration built by config::app_config() against values written out
 * here, so a deliberate change there needs the same change in this code. Each test builds its own
 * configuration and shares no state with the others, so their order does not matter. Scalar fields
 * are compared directly, the icon is decoded and its pixels examined, and the command grants are
 * split into facility and command before they are compared as sets.
 */
#include "app/config.hpp"

#include <map>
#include <set>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "base/version.hpp"

namespace {

TEST(Config, Identity) {
  framework::AppConfig c = config::app_config();
  EXPECT_EQ(c.product_name, "Tolmar Parvelin");
  EXPECT_EQ(c.identifier, "app.parvelin.desktop");
  EXPECT_EQ(c.version, version::kVersion);
  // The comparison above would also hold if both versions were empty, so that case is excluded
  // here.
  EXPECT_FALSE(c.version.empty());
  EXPECT_EQ(c.wm_class_name, "parvelin");
  // Compares addresses: the configuration has to point at the one embedded asset object, not at an
  // equal copy.
  EXPECT_EQ(c.assets, &embedded_assets());
  EXPECT_EQ(config::kAuthors, "Tolmar Studio");
  EXPECT_EQ(config::kDescription, "Tolmar Parvelin: AI actions for your clipboard.");
}

TEST(Config, WindowIconIsTheMarkAt512) {
  std::string_view png = config::app_config().window_icon_png;
  ASSERT_FALSE(png.empty());
  // The loader is fixed to PNG, so an icon in another image format fails here even if gdk-pixbuf
  // could read it.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                      png.size(), nullptr));
  // Closing marks the end of the data, and a truncated picture is reported at this point. It has
  // to succeed before the finished picture is used.
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  // The loader owns this picture. It needs no release of its own, but it and the pixel pointer
  // below are valid only until the loader is released.
  GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 512);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 512);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  // The pixel arithmetic below steps four bytes per pixel, so this has to hold first.
  ASSERT_EQ(gdk_pixbuf_get_n_channels(icon), 4);
  const guchar* pixels = gdk_pixbuf_read_pixels(icon);
  // Rows may be padded, so the next row is found by the stride and not by 512 * 4 = 2048 bytes.
  int stride = gdk_pixbuf_get_rowstride(icon);
  auto at = [&](int x, int y) { return pixels + y * stride + x * 4; };
  EXPECT_EQ(at(0, 0)[3], 0) << "transparent background";
  // The mark's body crosses the middle of the view box: drawn in #2F296A, opaque.
  int marked = 0;
  // Walks one row across the picture. Only fully opaque pixels are compared, because the smoothed
  // edges of the mark are partly transparent.
  for (int x = 0; x < 512; ++x) {
    const guchar* p = at(x, 300);
    if (p[3] == 255) {
      ++marked;
      EXPECT_EQ(p[0] << 16 | p[1] << 8 | p[2], 0x2F296A) << x;
    }
  }
  // Without a minimum the loop would also pass on a row with no opaque pixel at all.
  EXPECT_GT(marked, 100);
  g_object_unref(loader);
}

// Windows are compared by position, so a changed order fails even when each window is right in
// itself. The flags in each row follow the order of the struct's last line. Only main starts
// visible, decorated and with a minimum size; inline_overlay alone does not take focus, and
// capture_overlay alone cannot be resized.
TEST(Config, FiveWindowsInCreationOrder) {
  struct Expected {
    std::string label, url, title;
    int width, height, min_width, min_height;
    bool visible, decorations, transparent, always_on_top, skip_taskbar, focus, resizable, shadow;
  };
  const Expected expected[] = {
      {"main", "index.html", "Tolmar Parvelin", 980, 760, 760, 560,  //
       true, true, false, false, false, true, true, true},
      {"inline_overlay", "index.html?window=overlay", "Parvelin Inline", 300, 220, 0, 0,  //
       false, false, true, true, true, false, true, false},
      {"capture_overlay", "index.html?window=capture", "Parvelin Capture", 800, 600, 0, 0,  //
       false, false, true, true, true, true, false, false},
      {"image_palette", "index.html?window=image-palette", "Parvelin Image", 340, 390, 0, 0,  //
       false, false, true, true, true, true, true, false},
      {"voice", "index.html?window=voice", "Parvelin Voice", 360, 380, 0, 0,  //
       false, false, true, true, true, true, true, false},
  };
  framework::AppConfig c = config::app_config();
  // Must stop the test on a mismatch, since the loop uses the same index for both lists.
  ASSERT_EQ(c.windows.size(), std::size(expected));
  for (std::size_t i = 0; i < c.windows.size(); ++i) {
    const framework::WindowConfig& w = c.windows[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.label);
    EXPECT_EQ(w.label, e.label);
    EXPECT_EQ(w.url, e.url);
    EXPECT_EQ(w.title, e.title);
    EXPECT_EQ(w.width, e.width);
    EXPECT_EQ(w.height, e.height);
    EXPECT_EQ(w.min_width, e.min_width);
    EXPECT_EQ(w.min_height, e.min_height);
    EXPECT_EQ(w.visible, e.visible);
    EXPECT_EQ(w.decorations, e.decorations);
    EXPECT_EQ(w.transparent, e.transparent);
    EXPECT_EQ(w.always_on_top, e.always_on_top);
    EXPECT_EQ(w.skip_taskbar, e.skip_taskbar);
    EXPECT_EQ(w.focus, e.focus);
    EXPECT_EQ(w.resizable, e.resizable);
    EXPECT_EQ(w.shadow, e.shadow);
  }
}

// Equality with the constant cannot notice an edit of the constant itself. The fixed length and
// the two ends are written out here for that reason, so a directive added or removed in the middle
// changes the 354.
TEST(Config, ContentSecurityPolicyVerbatim) {
  framework::AppConfig c = config::app_config();
  EXPECT_EQ(c.csp.size(), 354u);
  EXPECT_EQ(c.csp, config::kContentSecurityPolicy);
  EXPECT_TRUE(c.csp.starts_with("default-src 'self'; script-src 'self'; style-src 'self' "));
  EXPECT_TRUE(c.csp.ends_with("; base-uri 'self'; frame-ancestors 'none'"));
}

TEST(Config, GrantsThe109FacilityCommandsOnce) {
  framework::AppConfig c = config::app_config();
  EXPECT_EQ(c.granted_facility_commands.size(), 109u);
  // A set drops repeats, so equal sizes prove that no command is granted twice.
  std::set<std::string> unique(c.granted_facility_commands.begin(),
                               c.granted_facility_commands.end());
  EXPECT_EQ(unique.size(), c.granted_facility_commands.size());
  std::map<std::string, std::set<std::string>> per_facility;
  for (const std::string& name : c.granted_facility_commands) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(name.starts_with("plugin:"));
    std::size_t bar = name.find('|');
    ASSERT_NE(bar, std::string::npos);
    // A second bar would end up inside the command part and blur the split.
    EXPECT_EQ(name.find('|', bar + 1), std::string::npos);
    // The prefix plugin: has 7 characters. For plugin:fs|write_text_file the bar is at 9, so the
    // facility is the 2 characters fs and the rest is write_text_file.
    per_facility[name.substr(7, bar - 7)].insert(name.substr(bar + 1));
  }
  // The default sets of the framework's own facilities, and what the pages of this program call.
  const std::map<std::string, std::set<std::string>> expected = {
      {"app",
       {"bundle_type", "framework_version", "identifier", "name", "register_listener",
        "remove_listener", "supports_multiple_windows", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "start_dragging",
        "theme",
        "title"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"clipboard-manager", {"read_text", "write_text"}},
      {"dialog", {"open", "save"}},
      {"fs", {"write_text_file"}},
      {"global-shortcut", {"register", "unregister"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"process", {"restart"}},
  };
  // Compares the whole map, so a grant too many fails as surely as a missing one.
  EXPECT_EQ(per_facility, expected);
}

// States the needs of the pages apart from the full table, so trimming both the configuration and
// that table still fails here if a page would lose a call.
TEST(Config, GrantsWhatThePagesCall) {
  framework::AppConfig c = config::app_config();
  const std::set<std::string> granted(c.granted_facility_commands.begin(),
                                      c.granted_facility_commands.end());
  for (const char* name :
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:window|hide",
        "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize",
        "plugin:autostart|is_enabled", "plugin:autostart|enable", "plugin:autostart|disable",
        "plugin:dialog|open", "plugin:dialog|save", "plugin:fs|write_text_file",
        "plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart"})
    EXPECT_TRUE(granted.contains(name)) << name;
  // Pages may hide or drag a window but are not granted the calls that show, move, resize, focus,
  // raise or close one.
  for (const char* name :
       {"plugin:window|show", "plugin:window|set_size", "plugin:window|set_position",
        "plugin:window|set_focus", "plugin:window|set_always_on_top", "plugin:window|close"})
    EXPECT_FALSE(granted.contains(name)) << name;
}

}  // namespace
