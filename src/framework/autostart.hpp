// The launch-at-login entry: an XDG autostart desktop file that starts the program.
// Threads: pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace framework::autostart {

// The desktop file's text for `program` (an absolute path, any bytes but NUL): its Exec= line
// names exactly that path once the desktop-entry escapes and quoting are undone.
std::string entry(std::string_view product_name, std::string_view program);

}  // namespace framework::autostart
