// The signed-in session of the hosted service: the refresh token in the Secret Service (account
// "managed-refresh"), the access token and its expiry in memory only. Renewal happens on demand,
// one at a time; sign-in and sign-out take the renewal lock too, so a renewal in flight can never
// bring back a session that was signed out or replaced.
// Threads: any thread; valid_access_token, the sign-in stores and sign-out block on the keyring
// and the network (worker threads); has_managed_session blocks on the keyring only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace managed {

inline constexpr const char* kRefreshAccount = "managed-refresh";
inline constexpr const char* kNotSignedInText = "not signed in";
// A token is renewed from this many seconds before its expiry on.
inline constexpr std::int64_t kRenewMarginSecs = 60;

// A token that is valid for more than a minute yet, renewed first when it is not. Errors: "not
// signed in", "keyring: …", "network: …", the expiry text, "parse: …", the store's texts,
// "session unavailable after refresh".
std::expected<std::string, std::string> valid_access_token();

// Keeps a token answer of a sign-in: the refresh token in the keyring first, then the session.
// Waits for a renewal in flight, so that the renewal cannot overwrite it. Errors: "no
// access_token", "no refresh_token", "keyring: …", "keyring set: …"; the old session stays then.
std::expected<void, std::string> store_sign_in(const nlohmann::json& answer);

// Whether a refresh token can be read; the memory session is not consulted.
bool has_managed_session();

// Tells the service (when a token can be had) and forgets the session locally in any case.
void managed_sign_out_impl();

}  // namespace managed
