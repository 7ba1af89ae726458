// A status icon in the desktop's tray (StatusNotifierItem through AppIndicator, which falls back
// to an XEmbed tray) with a menu of text items. A desktop without any tray host is not an error:
// the icon then shows nowhere until a host appears.
// Threads: main thread only.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

struct StatusMenuItem {
  std::string id;
  std::string text;
};

struct StatusIconConfig {
  std::string id;       // the item's id on the bus, e.g. the application identifier
  std::string title;    // what hosts name the icon by
  std::string tooltip;  // what hosts show when the pointer rests on the icon
  std::string icon_name;
  std::string icon_svg;  // written once into a private directory the host is pointed at
  std::vector<StatusMenuItem> items;
  std::string middle_click_item;  // chosen by a middle click on the icon, where hosts offer it
  std::function<void(const std::string& id)> on_choose;  // main thread
};

class StatusIcon {
 public:
  virtual ~StatusIcon() = default;
  // Fails for an unknown id.
  virtual std::expected<void, std::string> set_item_text(std::string_view id,
                                                         std::string_view text) = 0;
  // A hidden icon keeps its menu and shows again as it was.
  virtual void set_visible(bool visible) = 0;
  virtual bool visible() const = 0;
  // Visible and shown by a tray host at this moment (see tray_host_present).
  virtual bool shown() const = 0;
  // Removes the icon file and its directory (at exit; a host may read the file at any time before).
  virtual void remove_icon_file() = 0;
};

// Whether the desktop has a tray that shows icons now: the StatusNotifierWatcher on the session bus
// reports a registered host or, without a watcher (AppIndicator then falls back to an XEmbed icon),
// an XEmbed tray owns the default screen's tray selection. Asks the bus and the X server each time:
// one short round trip, capped at 200 ms for a watcher that does not answer, which counts as none.
bool tray_host_present();

// Builds the icon, shown. Fails only when the icon file or the indicator cannot be made.
std::expected<std::unique_ptr<StatusIcon>, std::string> create_status_icon(StatusIconConfig config);

}  // namespace framework
