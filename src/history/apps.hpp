// Source applications: the application the user works in (never this program), matching against
// the ignore list, and the application lists and icons of the Ignored Apps pane. The identity of
// an application is the one described in platform/apps.hpp, the same for both sides of a match.
// Threads: any thread, except extract_app_icon (main thread: it uses the GTK icon theme). The list
// functions read desktop files and block on the disk; active_app asks the X server.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/models.hpp"
#include "platform/apps.hpp"
#include "base/state.hpp"

namespace apps {

// The last frontmost application other than this program; written only by active_app.
extern state::Guarded<std::optional<models::InstalledApp>> LAST_FOREGROUND_APP;

// The frontmost application unless it is this program (its window, or an application named like
// one of platform::apps::own_names), then the last other one seen (or nothing). Path: the
// process's executable when known.
std::optional<models::InstalledApp> active_app();
// active_app for a given frontmost application (the seam under active_app).
std::optional<models::InstalledApp> active_app_from(
    const std::optional<platform::apps::FrontmostApp>& front);

// True when any rule matches the application (case-insensitive): equal id, equal name, equal
// path, the path ending in "/<id>.exe" or "\<id>.exe" (or being "<id>.exe"), or every word of 3+
// characters of the rule's name found in the path.
bool app_matches_ignored(const models::InstalledApp& app,
                         const std::vector<models::InstalledApp>& rules);

// The rules save_history applies: the entries with skipHistory, in order.
std::vector<models::InstalledApp> history_ignore_rules(
    const std::vector<models::IgnoredAppEntry>& entries);

// Lower-cases by Unicode simple case mapping, independent of the locale.
std::string lower(std::string_view text);

// Commands.
std::vector<models::InstalledApp> list_installed_apps();
std::vector<models::InstalledApp> list_running_apps();  // always empty
// Padded standard Base64 of a 64 px PNG icon, or "could not render app icon".
std::expected<std::string, std::string> extract_app_icon(std::string_view path);

}  // namespace apps
