// The program's own names: what it calls itself, the directory of its data, the class of its
// windows. Constants only; any thread.
#pragma once

#include <string_view>

namespace identity {

inline constexpr std::string_view kProductName = "Tolmar Parvelin";
// Also the name of the per-user data directory.
inline constexpr std::string_view kIdentifier = "app.parvelin.desktop";
inline constexpr std::string_view kWmClassName = "parvelin";
inline constexpr std::string_view kPackageName = "parvelin";

}  // namespace identity
