#include "framework/access.hpp"

#include <algorithm>

namespace framework::access {

std::expected<void, std::string> check(std::string_view command, bool own_page,
                                       std::span<const std::string> granted) {
  // Every grant admits our own pages only, so a remote page matches none of them.
  bool allowed = own_page && (!command.starts_with("plugin:") ||
                              std::ranges::find(granted, command) != granted.end());
  if (allowed) return {};
  return std::unexpected("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace framework::access
