// The access rules in front of page calls: which page may make which call.
// Threads: pure; any thread.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace framework::access {

// A facility command ("plugin:<facility>|<command>") passes only when its full name is granted
// and the caller is one of our own pages; our own commands pass from our own pages unchecked;
// a remote page may call nothing. A refusal is "Command <name> not allowed by ACL".
std::expected<void, std::string> check(std::string_view command, bool own_page,
                                       std::span<const std::string> granted);

}  // namespace framework::access
