/*
 * Checks which commands a page may call by comparing framework::access::check() with expected
 * answers. A command in the plugin: namespace needs its exact full name in the granted list, other
 * names pass from the program's own pages, and a remote page is refused in each case tried. One
 * test reads the program's real configuration; the other two pass small lists of their own, so
 * they hold whatever the configuration grants.
 */
#include "framework/access.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config.hpp"

namespace {

TEST(Access, GrantTable) {
  // The program's real list: withdrawing a plugin command marked allowed below, or granting one
  // marked refused, fails this test.
  const std::vector<std::string> granted = config::app_config().granted_facility_commands;
  struct Case {
    std::string command;
    bool own_page;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:window|hide", true, true},
      {"plugin:window|start_dragging", true, true},
      {"plugin:window|internal_toggle_maximize", true, true},
      {"plugin:window|show", true, false},
      {"plugin:window|set_size", true, false},
      {"plugin:window|set_position", true, false},
      {"plugin:window|set_focus", true, false},
      {"plugin:window|set_always_on_top", true, false},
      {"plugin:window|close", true, false},
      {"plugin:autostart|enable", true, true},
      {"plugin:autostart|is_enabled", true, true},
      {"plugin:clipboard-manager|read_text", true, true},
      {"plugin:clipboard-manager|read_image", true, false},
      {"plugin:clipboard-manager|write_image", true, false},
      {"plugin:clipboard-manager|clear", true, false},
      {"plugin:clipboard-manager|write_html", true, false},
      {"plugin:dialog|open", true, true},
      {"plugin:dialog|save", true, true},
      {"plugin:fs|write_text_file", true, true},
      {"plugin:fs|read_text_file", true, false},
      {"plugin:dialog|message", true, false},
      {"plugin:process|restart", true, true},
      {"plugin:process|exit", true, false},
      {"plugin:global-shortcut|register", true, true},
      {"plugin:global-shortcut|is_registered", true, false},
      {"plugin:global-shortcut|register_all", true, false},
      {"plugin:global-shortcut|unregister_all", true, false},
      {"plugin:event|listen", true, true},
      {"plugin:updater|download_and_install", true, true},
      // The full name as sent: no case folding, no trimming, no prefix matching.
      {"plugin:Window|hide", true, false},
      {"plugin:window|hide ", true, false},
      {"plugin:window|hide|x", true, false},
      {"plugin:window|", true, false},
      {"plugin:", true, false},
      // Our own commands pass from our own pages (the dispatcher answers unknown names).
      {"quit_app", true, true},
      {"get_platform", true, true},
      {"fit_main_window", true, true},
      {"nope", true, true},
      // A remote page may call nothing.
      {"plugin:window|hide", false, false},
      {"plugin:event|listen", false, false},
      {"quit_app", false, false},
      {"get_platform", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (c.own_page ? " (own page)" : " (remote page)"));
    auto result = framework::access::check(c.command, c.own_page, granted);
    EXPECT_EQ(result.has_value(), c.allowed);
    // error() may be read only when there is no value; if a command expected to be refused passes,
    // the check above reports it and this one is skipped.
    if (!c.allowed && !result) {
      EXPECT_EQ(result.error(), "Command " + c.command + " not allowed by ACL");
    }
  }
}

TEST(Access, ExactRefusalText) {
  // The refused name differs from the granted one only after the bar, so a grant covers one
  // command and not its whole plugin.
  const std::vector<std::string> granted = {"plugin:window|hide"};
  auto result = framework::access::check("plugin:window|show", true, granted);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Command plugin:window|show not allowed by ACL");
}

// With an empty list the plugin: name is refused while the program's own command still passes, so
// own commands do not depend on the list.
TEST(Access, NothingGrantedRefusesEveryFacilityCommand) {
  EXPECT_FALSE(framework::access::check("plugin:event|listen", true, {}));
  EXPECT_TRUE(framework::access::check("show_main_window", true, {}));
}

}  // namespace
