/*
 * Keeps one session for the process and hands out its access token, renewing it when it is about
 * to expire. A caller gets the token from memory while it is fresh; otherwise renew_locked trades
 * the refresh token from the keyring for a new answer, and store_locked writes that answer to the
 * keyring and to memory. A sign-in goes through the same store_locked. The short lock guards the
 * memory copy, while refresh_lock covers a whole renewal, store or local sign-out and is taken
 * first where both are needed.
 */
#include "ai/managed_session.hpp"

#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "ai/keyring.hpp"
#include "ai/managed.hpp"
#include "base/try.hpp"

namespace managed {

namespace {

struct Session {
  std::string access_token;
  std::int64_t expiry = 0;  // seconds since the epoch
};

// Lock order: kRefreshLock, then kSessionLock; neither is held across a network call except
// kRefreshLock, which exists to serialise renewals.
std::mutex session_lock;
// Empty until the first sign-in or renewal of this process and again after a sign-out. Empty does
// not mean signed out: the keyring may still hold a refresh token.
std::optional<Session> session;
std::mutex refresh_lock;

constexpr std::int64_t kDefaultLifetime = 3600;

std::int64_t now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : secs;
}

// Stops at the end of the range, since signed overflow is undefined. Only two numbers of the same
// sign can overflow, so the sign of b tells which end was passed.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

std::optional<std::string> current_token() {
  std::lock_guard lock(session_lock);
  // With an expiry of 1000 and the margin of 60, the token is handed out up to second 939 and held
  // back from 940 on.
  if (session && now_secs() < saturating_add(session->expiry, -kRenewMarginSecs))
    return session->access_token;
  return std::nullopt;
}

// expires_in: an integer within the signed 64-bit range (negative kept), else the default.
std::int64_t lifetime(const nlohmann::json& answer) {
  auto it = answer.find("expires_in");
  if (it == answer.end()) return kDefaultLifetime;
  // The library counts unsigned numbers as integers too, so the second test leaves them to the
  // range check below. A parsed 3600 is unsigned and goes there; -5 returns here and gives an
  // expiry already past.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(value);
  }
  return kDefaultLifetime;
}

// Stores a token answer; the caller holds refresh_lock.
std::expected<void, std::string> store_locked(const nlohmann::json& answer) {
  // Yields nothing for an answer that is not an object. As both tokens are demanded first,
  // lifetime is called on an object only.
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto access = text("access_token");
  if (!access) return std::unexpected(std::string("no access_token"));
  auto refresh = text("refresh_token");
  if (!refresh) return std::unexpected(std::string("no refresh_token"));
  std::int64_t expiry = saturating_add(now_secs(), lifetime(answer));
  if (auto stored = keyring::store_secret(kRefreshAccount, *refresh); !stored) {
    return std::unexpected((stored.error().unreachable ? "keyring: " : "keyring set: ") +
                           stored.error().cause);
  }
  std::lock_guard lock(session_lock);
  session = Session{std::move(*access), expiry};
  return {};
}

// Renews from the stored refresh token; the caller holds refresh_lock.
std::expected<void, std::string> renew_locked() {
  Service where = TRY(require_service());
  auto stored = keyring::read_secret(kRefreshAccount);
  if (!stored) {
    // An unreachable keyring is reported as such, because a refresh token may well be stored;
    // other read failures count as not signed in.
    if (stored.error().unreachable) return std::unexpected("keyring: " + stored.error().cause);
    return std::unexpected(std::string(kNotSignedInText));
  }
  if (!stored->has_value()) return std::unexpected(std::string(kNotSignedInText));
  auto response = send_to_service(
      http::Request{.method = "POST",
                    .url = where.base_url + "/auth/v1/token?grant_type=refresh_token",
                    .headers = headers(where, nullptr, true),
                    .body = body_text({{"refresh_token", **stored}}),
                    .timeout = kRequestTimeout});
  if (!response) return std::unexpected(transport_failure(response.error()));
  if (response->status < 200 || response->status > 299)
    return std::unexpected(std::string(kExpiredText));
  nlohmann::json answer = TRY(parse_body(response->body));
  return store_locked(answer);
}

}  // namespace

std::expected<std::string, std::string> valid_access_token() {
  if (auto token = current_token()) return std::move(*token);
  std::lock_guard renewing(refresh_lock);
  // Another caller may have renewed while this one waited.
  if (auto token = current_token()) return std::move(*token);
  // When two callers meet a stale token, the second waits for the lock and finds the new token at
  // the check above, so one refresh request serves both.
  TRY(renew_locked());
  // Read directly and not through current_token: a new token that lives for 30 seconds is already
  // within the margin and would be held back there.
  std::lock_guard lock(session_lock);
  if (!session) return std::unexpected(std::string("session unavailable after refresh"));
  return session->access_token;
}

std::expected<void, std::string> store_sign_in(const nlohmann::json& answer) {
  std::lock_guard renewing(refresh_lock);
  return store_locked(answer);
}

bool has_managed_session() {
  if (!service()) return false;
  auto stored = keyring::read_secret(kRefreshAccount);
  return stored && stored->has_value();
}

void managed_sign_out_impl() {
  auto where = service();
  // Has to run before refresh_lock is taken below: valid_access_token may take that lock itself,
  // and one thread must not lock a std::mutex twice.
  if (where) {
    if (auto token = valid_access_token()) {
      (void)send_to_service(http::Request{.method = "POST",
                                          .url = where->base_url + "/auth/v1/logout",
                                          .headers = headers(*where, &*token, false),
                                          .timeout = kRequestTimeout});
    }
  }
  std::lock_guard renewing(refresh_lock);
  (void)keyring::clear_secret(kRefreshAccount);
  std::lock_guard lock(session_lock);
  session.reset();
}

}  // namespace managed
