// Signing in to the hosted service and asking who is signed in: the e-mailed one-time code, the
// browser sign-in (PKCE with a loopback redirect) and the account status.
// Threads: the code and status functions block on the network (worker threads); the browser
// sign-in starts and cancels on the calling thread without network work and reports from a thread
// of its own.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace managed {

inline constexpr const char* kCodeNotSentText =
    "Couldn't send the code. Check the email and try again.";
inline constexpr const char* kCodeRejectedText = "That code didn't work. Request a new one.";
inline constexpr const char* kExchangeFailedText =
    "Sign-in failed during token exchange. Please try again.";

struct AccountStatus {
  std::string email;  // empty when the service named none
};
nlohmann::json to_json(const AccountStatus& status);

// POST /auth/v1/otp with the address as given. Errors: "network: …", kCodeNotSentText.
std::expected<void, std::string> managed_request_code_impl(std::string_view email);

// POST /auth/v1/verify, keeps the tokens, then the account status. Errors: "network: …",
// kCodeRejectedText, "parse: …", the store's texts, the status's texts (signed in all the same).
std::expected<AccountStatus, std::string> managed_verify_code_impl(std::string_view email,
                                                                   std::string_view code);

// Starts the warm-up, then GET /functions/v1/account-status with the session's token, once.
std::expected<AccountStatus, std::string> managed_account_status_impl();

// POST /auth/v1/token?grant_type=pkce, keeps the tokens, then the account status.
std::expected<AccountStatus, std::string> exchange_pkce_code(std::string_view code,
                                                             std::string_view verifier);

// What the browser sign-in needs from its host: events to every window, and the browser.
struct OAuthHost {
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
  std::function<std::expected<void, std::string>(std::string_view url)> open_url;
};

// How long a browser sign-in waits for the browser to come back.
inline constexpr std::chrono::seconds kOAuthDeadline{300};

// Starts a browser sign-in with "google" or "azure": emits "oauth-authorize-url", opens the page
// and returns; one "oauth-result" {status, message, account} follows from the flow's thread.
// Errors (and then no "oauth-result"): "Unsupported sign-in provider.", the configuration text,
// "random: …", "bind: …", "addr: …", "nonblocking: …", "Couldn't open the browser: …".
std::expected<void, std::string> managed_oauth_signin(const OAuthHost& host,
                                                      std::string_view provider,
                                                      const std::optional<std::string>& email);

// Ends every browser sign-in that is waiting at this moment ("canceled"); later starts are not
// affected.
void managed_oauth_cancel();

}  // namespace managed
