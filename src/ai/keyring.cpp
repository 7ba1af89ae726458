/*
 * Keeps secrets in the Secret Service through libsecret's synchronous calls. The internal read,
 * write and erase each connect through reach first, so a Failure tells a service that can't be
 * reached from a call that failed. The API key functions check the provider id and turn a Failure
 * into text for the user; the functions for other secrets pass the account and the Failure
 * straight through. The schema is the one object shared between calls.
 */
#include "ai/keyring.hpp"

#include <memory>
#include <optional>
#include <string>

#include <libsecret/secret.h>

#include "base/glib_holders.hpp"
#include "base/try.hpp"

namespace keyring {

namespace {

using ErrorPtr = holders::GErrorPtr;
using PasswordPtr = holders::Holder<gchar, secret_password_free>;  // wipes before freeing

// Takes null as well, so a failure that came without a GError still has a cause to show.
std::string describe(const GError* error) {
  return error && error->message ? std::string(error->message) : std::string("unknown error");
}

// One schema for every item of the service; items are matched by their attributes only.
const SecretSchema* schema() {
  static const std::string name = std::string(identity::kIdentifier) + ".Secret";
  // Built once, on the first call, and kept for the life of the process, so callers must not
  // release it. The attribute names here must match those passed to the lookup, store and clear
  // calls.
  static SecretSchema* const built = secret_schema_new(
      name.c_str(), SECRET_SCHEMA_DONT_MATCH_NAME, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
      "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return built;
}

// Connects to the Secret Service (libsecret keeps the connection once made).
std::expected<void, Failure> reach() {
  // libsecret writes the error to a plain pointer; the holder takes it over right after the call,
  // so it is freed on every return path.
  GError* raw = nullptr;
  holders::GObjectPtr<SecretService> service(
      secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
  ErrorPtr error(raw);
  if (!service) return std::unexpected(Failure{true, describe(error.get())});
  return {};
}

// Three outcomes: a Failure, an empty optional when no item exists, or the secret.
std::expected<std::optional<std::string>, Failure> read(std::string_view account) {
  TRY(reach());
  const std::string name(account);
  GError* raw = nullptr;
  PasswordPtr password(secret_password_lookup_sync(schema(), nullptr, &raw, "service", kService,
                                                   "account", name.c_str(), nullptr));
  ErrorPtr error(raw);
  // Must come before the password test: a null password means either a failed lookup or a missing
  // item, and only the error tells them apart.
  if (error) return std::unexpected(Failure{false, describe(error.get())});
  if (!password) return std::optional<std::string>();
  // Copies the text out, because the holder wipes and frees libsecret's buffer on return.
  return std::optional<std::string>(password.get());
}

std::expected<void, Failure> write(std::string_view account, std::string_view secret) {
  TRY(reach());
  // A string_view need not end in a NUL, which the C calls require, hence the copies. A NUL inside
  // a secret would cut it short there.
  const std::string name(account), value(secret);
  // Only a display name for keyring tools; lookups go by service and account.
  const std::string label = std::string(identity::kProductName) + " (" + name + ")";
  GError* raw = nullptr;
  gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               value.c_str(), nullptr, &raw, "service", kService,
                                               "account", name.c_str(), nullptr);
  ErrorPtr error(raw);
  if (!stored) return std::unexpected(Failure{false, describe(error.get())});
  return {};
}

// A missing item counts as removed.
std::expected<void, Failure> erase(std::string_view account) {
  TRY(reach());
  const std::string name(account);
  GError* raw = nullptr;
  // The result is not used: it is false both when no item matched and when the call failed. Only
  // the error marks a failure.
  secret_password_clear_sync(schema(), nullptr, &raw, "service", kService, "account", name.c_str(),
                             nullptr);
  ErrorPtr error(raw);
  if (error) return std::unexpected(Failure{false, describe(error.get())});
  return {};
}

// C0 controls, DEL and C1 controls (U+0080..U+009F, encoded C2 80..C2 9F). A key with one of
// these would break the request header it is sent in.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the `< 0x20` test, so
    // any non-ASCII key would be rejected without this cast.
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C2 85 (U+0085) is rejected, while C2 A3 (the pound sign) passes. The bounds test keeps a C2
    // in last place from reading past the end.
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

constexpr const char* kUnknownProvider = "Unknown provider.";

}  // namespace

bool is_key_provider(std::string_view provider) {
  return provider == "openai" || provider == "anthropic" || provider == "ollama";
}

bool has_api_key(std::string_view provider) {
  // An unknown provider is answered without a D-Bus call.
  if (!is_key_provider(provider)) return false;
  auto secret = read(provider);
  return secret && secret->has_value();
}

std::expected<void, std::string> set_api_key(std::string_view provider, std::string_view key) {
  if (!is_key_provider(provider)) return std::unexpected(std::string(kUnknownProvider));
  if (has_control_character(key)) {
    return std::unexpected(std::string("API key must not contain control characters."));
  }
  // Checked before the empty-key branch, which drops the result of erase, so that an unreachable
  // service is still reported when a key is being removed.
  if (auto reached = reach(); !reached) {
    return std::unexpected("keyring error: " + reached.error().cause);
  }
  if (key.empty()) {
    (void)erase(provider);
    return {};
  }
  auto stored = write(provider, key);
  // write connects again, so the service can still turn out unreachable here; the prefix tells
  // that from a refused store.
  if (!stored) {
    return std::unexpected(
        (stored.error().unreachable ? "keyring error: " : "keyring set error: ") +
        stored.error().cause);
  }
  return {};
}

std::expected<void, std::string> delete_api_key(std::string_view provider) {
  if (!is_key_provider(provider)) return std::unexpected(std::string(kUnknownProvider));
  if (auto reached = reach(); !reached) {
    return std::unexpected("keyring error: " + reached.error().cause);
  }
  (void)erase(provider);
  return {};
}

std::expected<std::string, std::string> get_stored_api_key(std::string_view provider) {
  const std::string id(provider);
  const std::string not_configured = id + " API key is not configured. Add one in Settings → AI.";
  // An unknown provider gets the same text as a missing key, without touching the keyring.
  if (!is_key_provider(provider)) return std::unexpected(not_configured);
  auto secret = read(provider);
  if (!secret) {
    if (secret.error().unreachable)
      return std::unexpected("keyring error: " + secret.error().cause);
    return std::unexpected("Couldn't read the saved " + id +
                           " API key from the OS keyring: " + secret.error().cause);
  }
  if (!secret->has_value()) return std::unexpected(not_configured);
  // The first star opens the expected, the second the optional; both were checked above.
  return std::move(**secret);
}

std::expected<std::optional<std::string>, Failure> read_secret(std::string_view account) {
  return read(account);
}

std::expected<void, Failure> store_secret(std::string_view account, std::string_view secret) {
  return write(account, secret);
}

std::expected<void, Failure> clear_secret(std::string_view account) {
  return erase(account);
}

}  // namespace keyring
