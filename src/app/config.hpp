// The program's fixed configuration and the access grants beside it.
// Threads: main thread, at start-up; app_config is pure.
#pragma once

#include <string_view>

#include "base/identity.hpp"
#include "framework/app.hpp"

// The program's mark, 512 x 512 RGBA as PNG (drawn at build time): the windows' default icon.
std::string_view window_icon_png();

namespace config {

inline constexpr std::string_view kAuthors = identity::kMaker;
inline constexpr std::string_view kDescription = identity::kDescription;
// One policy for every page; the framework adds the script hashes to script-src.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: asset: http://asset.localhost https://asset.localhost; "
    "media-src 'self' blob: asset: http://asset.localhost https://asset.localhost; "
    "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; "
    "base-uri 'self'; frame-ancestors 'none'";

// Test seams of the update channel: another manifest address (https, or http to a loopback
// address) and, only together with a loopback address, the public key text and the file an
// update replaces.
inline constexpr const char* kUpdateEndpointEnv = "PARVELIN_UPDATE_ENDPOINT";
inline constexpr const char* kUpdatePublicKeyEnv = "PARVELIN_UPDATE_PUBKEY";
inline constexpr const char* kUpdateInstallPathEnv = "PARVELIN_UPDATE_INSTALL_PATH";

// The update channel of this build, with the test seams applied. Its fetch accepts https
// addresses, and http to loopback only while a loopback endpoint is in use.
framework::updater::Channel update_channel();

// Identity, the five windows in creation order, the policy, the granted facility commands and
// the embedded interface.
framework::AppConfig app_config();

// Hands the modules the program's identity (the names its own windows carry). Call once at
// start-up, before the first command.
void configure_modules();

}  // namespace config
