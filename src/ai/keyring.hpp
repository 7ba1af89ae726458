// Secrets in the Secret Service (libsecret): one item per account under the service
// identity::kSecretService. Provider API keys use the provider id as the account. Nothing is
// cached, no secret is ever logged, and there is no fallback store. Threads: any thread; every call
// blocks on a D-Bus round trip to the Secret Service (the key commands call it from the main
// thread, the providers from worker threads).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/identity.hpp"

namespace keyring {

inline constexpr const char* kService = identity::kSecretService.data();

// Whether `provider` is one whose key may be stored: "openai", "anthropic" or "ollama".
bool is_key_provider(std::string_view provider);

// True exactly when a key for a known provider is stored and readable; every failure is false.
bool has_api_key(std::string_view provider);

// Stores `key` unchanged (white space only counts as a key); the empty key deletes the item,
// whatever that gives. Errors: "Unknown provider.", "API key must not contain control
// characters.", "keyring error: <cause>", "keyring set error: <cause>". A failed write leaves
// the earlier item.
std::expected<void, std::string> set_api_key(std::string_view provider, std::string_view key);

// Removes the item; a missing item is no error. Errors: "Unknown provider.",
// "keyring error: <cause>".
std::expected<void, std::string> delete_api_key(std::string_view provider);

// The stored key, unchanged, for the provider calls. Errors: "<provider> API key is not
// configured. Add one in Settings → AI." (unknown provider or no item), "keyring error: <cause>",
// "Couldn't read the saved <provider> API key from the OS keyring: <cause>".
std::expected<std::string, std::string> get_stored_api_key(std::string_view provider);

// Why a Secret Service call failed: the service could not be reached at all, or the call itself.
struct Failure {
  bool unreachable = false;
  std::string cause;
};

// Items of other accounts under the same service and schema (the hosted service's refresh token).
// The secret of `account`; nothing when there is no such item.
std::expected<std::optional<std::string>, Failure> read_secret(std::string_view account);
// Creates or replaces the item of `account`.
std::expected<void, Failure> store_secret(std::string_view account, std::string_view secret);
// Removes the item of `account`; a missing item is no failure.
std::expected<void, Failure> clear_secret(std::string_view account);

}  // namespace keyring
