// The program's own names: what it calls itself, the directory of its data, the class of its
// windows. Constants only; any thread.
#pragma once

#include <string_view>

namespace identity {

inline constexpr std::string_view kProductName = "Tolmar Parvelin";
// The product's name without the maker's: window titles, the hosted service.
inline constexpr std::string_view kShortName = "Parvelin";
inline constexpr std::string_view kMaker = "Tolmar Studio";
inline constexpr std::string_view kDescription = "Tolmar Parvelin: AI actions for your clipboard.";
// Also the name of the per-user data directory.
inline constexpr std::string_view kIdentifier = "app.parvelin.desktop";
inline constexpr std::string_view kWmClassName = "parvelin";
inline constexpr std::string_view kPackageName = "parvelin";
// The "service" attribute of every secret the program keeps in the Secret Service.
inline constexpr std::string_view kSecretService = "tolmar-parvelin";

}  // namespace identity
