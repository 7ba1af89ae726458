/*
 * Builds a tray icon with a menu and answers whether anything on the desktop can show it.
 * create_status_icon writes the SVG into a fresh folder, builds the GTK menu, installs the tooltip
 * filter and only then creates the indicator, which finds the icon by name in that folder. The
 * resulting object keeps all of these together and passes menu choices to the configured callback
 * by item id. Whether a tray host exists is asked anew on each call, first over D-Bus and then,
 * without a watcher, from the X server.
 */
#include "framework/status_icon.hpp"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <optional>
#include <string>
#include <utility>

#include "base/glib_holders.hpp"
#include "base/try.hpp"
#include "framework/icon_dir.hpp"
#include "framework/impl.hpp"
#include "framework/status_tooltip.hpp"

namespace framework {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// The call is synchronous, so this is also the longest it may hold up the calling thread.
constexpr int kWatcherTimeoutMs = 200;

// Whether the StatusNotifierWatcher knows a host; nullopt when no watcher is on the session bus.
// A watcher that fails to answer counts as one without a host.
std::optional<bool> watcher_has_host() {
  GError* raw = nullptr;
  holders::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!bus) {
    holders::GErrorPtr error(raw);
    return std::nullopt;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherTimeoutMs, nullptr, &raw);
  // These two errors mean that nobody owns the watcher's name, and the call's flag keeps the bus
  // from starting an owner. Any other error, such as the timeout, comes from a watcher that
  // exists, so the answer is false and the XEmbed tray is not asked.
  if (!reply) {
    holders::GErrorPtr error(raw);
    if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
      return std::nullopt;
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The type is tested first because the reply's variant may hold anything, and
  // g_variant_get_boolean accepts only a boolean.
  const bool host =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return host;
}

// An XEmbed tray owns _NET_SYSTEM_TRAY_S<screen>; the fallback icon docks into it.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  // On a display that is not X11, such as Wayland, the Xlib calls below have no connection to work
  // on.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  // The selection is named per screen: screen 0 gives _NET_SYSTEM_TRAY_S0.
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(XDefaultScreen(xdisplay));
  return XGetSelectionOwner(xdisplay,
                            gdk_x11_get_xatom_by_name_for_display(display, name.c_str())) != None;
}

// The file's base name has to equal the icon name given to the indicator, which looks it up by
// name in this folder.
std::string icon_file_in(const std::string& dir, const StatusIconConfig& config) {
  return dir + "/" + config.icon_name + ".svg";
}

// The icon file goes into a fresh directory of our own (0700): a fixed name in a shared
// directory could be a link planted by someone else. Folders of copies a signal ended go first.
std::expected<icon_dir::Made, std::string> write_icon(const StatusIconConfig& config) {
  std::string base = g_get_user_runtime_dir();
  // GLib may name a directory that does not exist when the session sets no runtime directory, so
  // it is tested before use.
  if (base.empty() || !g_file_test(base.c_str(), G_FILE_TEST_IS_DIR)) base = g_get_tmp_dir();
  // Holding the one-copy lock, no other copy is starting: a folder without a lock file is old.
  icon_dir::remove_stale(base, config.id, holds_single_instance());
  icon_dir::Made made = TRY(icon_dir::make(base, config.id));
  std::string file = icon_file_in(made.path, config);
  GError* raw = nullptr;
  if (!g_file_set_contents(file.c_str(), config.icon_svg.data(),
                           static_cast<gssize>(config.icon_svg.size()), &raw)) {
    holders::GErrorPtr error(raw);
    // Nobody else knows of the folder yet, so a failed write has to take it away here.
    icon_dir::remove(made);
    return std::unexpected("could not write the tray icon: " + std::string(error->message));
  }
  return made;
}

// Owns one reference each to the indicator and the menu, released in the destructor. The item
// widgets are borrowed: the menu holds them, so they are valid as long as menu_ is. Deleting the
// icon folder is left to remove_icon_file.
class IndicatorIcon final : public StatusIcon {
 public:
  IndicatorIcon(AppIndicator* indicator, GtkWidget* menu,
                std::vector<std::pair<std::string, GtkWidget*>> items,
                std::function<void(const std::string&)> on_choose, icon_dir::Made folder,
                std::unique_ptr<StatusTooltip> tooltip)
      : folder_(std::move(folder)),
        tooltip_(std::move(tooltip)),
        indicator_(indicator),
        menu_(menu),
        items_(std::move(items)),
        on_choose_(std::move(on_choose)) {}
  // Members are destroyed after this body, so the tooltip filter is still in place while the
  // indicator is let go.
  ~IndicatorIcon() override {
    g_object_unref(indicator_);
    g_object_unref(menu_);
  }

  std::expected<void, std::string> set_item_text(std::string_view id,
                                                 std::string_view text) override {
    // A linear search; if two items share an id, only the first gets the new text.
    for (auto& [item_id, widget] : items_) {
      if (item_id != id) continue;
      gtk_menu_item_set_label(GTK_MENU_ITEM(widget), std::string(text).c_str());
      return {};
    }
    return std::unexpected("no tray menu item " + std::string(id));
  }

  void set_visible(bool visible) override {
    app_indicator_set_status(indicator_,
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  }

  bool visible() const override {
    return app_indicator_get_status(indicator_) == APP_INDICATOR_STATUS_ACTIVE;
  }

  // visible() comes first so that a hidden icon costs no round trip to the bus.
  bool shown() const override { return visible() && tray_host_present(); }

  void remove_icon_file() override {
    if (folder_.path.empty()) return;
    icon_dir::remove(folder_);
    // Emptying the path makes a second call do nothing.
    folder_ = {};
  }

  // To be called once: a second call would connect the handlers again and report each choice
  // twice. Each widget gets its own copy of its id, freed along with the widget.
  void connect() {
    for (auto& [id, widget] : items_) {
      g_object_set_data_full(G_OBJECT(widget), "status-item-id", g_strdup(id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
    }
  }

 private:
  static void on_activate(GtkMenuItem* item, gpointer self) {
    auto* icon = static_cast<IndicatorIcon*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "status-item-id"));
    // An empty callback is allowed; the choice is then dropped.
    if (id && icon->on_choose_) icon->on_choose_(id);
  }

  icon_dir::Made folder_;
  std::unique_ptr<StatusTooltip> tooltip_;
  AppIndicator* indicator_;
  GtkWidget* menu_;
  std::vector<std::pair<std::string, GtkWidget*>> items_;
  std::function<void(const std::string&)> on_choose_;
};

}  // namespace

bool tray_host_present() {
  // The test is for an answer, not for true: a watcher that reports no host ends the question with
  // false, and only a missing watcher leads to the XEmbed test.
  if (std::optional<bool> host = watcher_has_host()) return *host;
  return xembed_tray_present();
}

std::expected<std::unique_ptr<StatusIcon>, std::string> create_status_icon(
    StatusIconConfig config) {
  icon_dir::Made dir = TRY(write_icon(config));
  GtkWidget* menu = gtk_menu_new();
  // Our own reference, handed to IndicatorIcon below or dropped if the indicator cannot be made.
  g_object_ref_sink(menu);
  std::vector<std::pair<std::string, GtkWidget*>> items;
  GtkWidget* secondary = nullptr;
  for (const StatusMenuItem& item : config.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    items.emplace_back(item.id, widget);
    // If no item has the configured id, secondary stays null and no middle-click target is set.
    if (item.id == config.middle_click_item) secondary = widget;
  }
  // GTK 3 widgets start hidden, and hidden items would be missing from the menu the host shows.
  gtk_widget_show_all(menu);
  // In place before the item is on the bus: a host asks for everything once it registers.
  std::unique_ptr<StatusTooltip> tooltip = StatusTooltip::install(config.tooltip);
  AppIndicator* indicator =
      app_indicator_new_with_path(config.id.c_str(), config.icon_name.c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.path.c_str());
  if (!indicator) {
    g_object_unref(menu);
    icon_dir::remove(dir);
    return std::unexpected(std::string("could not create the tray icon"));
  }
  app_indicator_set_title(indicator, config.title.c_str());
  // Hosts show nothing for an indicator without a menu.
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  if (secondary) app_indicator_set_secondary_activate_target(indicator, secondary);
  // A new indicator starts passive, so it appears only now, with its title and menu in place.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  auto icon = std::make_unique<IndicatorIcon>(indicator, menu, std::move(items),
                                              std::move(config.on_choose), std::move(dir),
                                              std::move(tooltip));
  // The handlers keep the object's raw address, so they are connected once it sits on the heap,
  // where moving the unique_ptr no longer changes it.
  icon->connect();
  return icon;
}

}  // namespace framework
