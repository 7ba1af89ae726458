// The tray icon: a menu of show, capture and quit in the interface language, and its visibility
// (the menu-bar icon switch).
// Threads: tray_string on any thread; everything else on the main thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/status_icon.hpp"

namespace tray {

// The text of the menu item `key` ("show", "capture" or "quit", exactly) for a locale code. The
// code is matched exactly; any code outside the table gives English, any other key "".
std::string_view tray_string(std::string_view key, std::string_view locale);

// What the menu items do.
struct Actions {
  std::function<void()> show;
  std::function<void()> capture;
  std::function<void()> quit;
};

class Tray {
 public:
  // Builds the icon with its menu in `locale` ("" reads as English), shown. Fails only when the
  // icon cannot be made at all; a desktop without a tray host is no failure.
  static std::expected<std::shared_ptr<Tray>, std::string> create(std::string_view locale,
                                                                  Actions actions);
  // Gives the items the texts of `locale`.
  void set_locale(std::string_view locale);
  void set_visible(bool visible);
  bool visible() const;
  // Visible and shown by a tray host now; asks the desktop (see framework::tray_host_present).
  bool shown() const;
  // Removes the icon's file; for the exit work.
  void remove_icon_file();

 private:
  explicit Tray(std::unique_ptr<framework::StatusIcon> icon) : icon_(std::move(icon)) {}
  std::unique_ptr<framework::StatusIcon> icon_;
};

// The command set_menu_bar_icon_visible: shows or hides the icon; without one it says so on
// standard error.
void set_menu_bar_icon_visible(Tray* tray, bool visible);

}  // namespace tray
