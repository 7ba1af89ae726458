/*
 * Signs a user in by mailed code or by browser and reads back the account. Both ways end in
 * sign_in, which posts to a token endpoint, hands the answer to store_sign_in and then asks for
 * the account status with the stored session. The browser way opens a loopback listener, sends the
 * user to the provider and leaves a detached thread to wait, exchange the code and emit one
 * result. The state kept here is cancel_generation; the tokens are reached through store_sign_in
 * and valid_access_token.
 */
#include "ai/managed_account.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "ai/managed.hpp"
#include "ai/managed_session.hpp"
#include "ai/oauth.hpp"
#include "base/try.hpp"

namespace managed {

namespace {

// Moved on by every cancel; a browser sign-in ends when it moves past the value seen at its start.
std::atomic<std::uint64_t> cancel_generation{0};

constexpr std::chrono::milliseconds kCancelPoll{150};

bool is_2xx(long status) {
  return status >= 200 && status <= 299;
}

// POSTs a token request and keeps its answer; `refused` is the text of a non-2xx status.
std::expected<AccountStatus, std::string> sign_in(const Service& where, const std::string& path,
                                                  const nlohmann::json& body, const char* refused) {
  auto response = send_to_service(http::Request{.method = "POST",
                                                .url = where.base_url + path,
                                                .headers = headers(where, nullptr, true),
                                                .body = body_text(body),
                                                .timeout = kRequestTimeout});
  if (!response) return std::unexpected(transport_failure(response.error()));
  // The service's own error body is dropped; the caller's fixed text stands for each status
  // outside 200 to 299.
  if (!is_2xx(response->status)) return std::unexpected(std::string(refused));
  nlohmann::json answer = TRY(parse_body(response->body));
  // Must come before the status call, which takes its token from the stored session.
  TRY(store_sign_in(answer));
  return managed_account_status_impl();
}

// All three keys are present in every result, with null where there is nothing to say: a timeout
// has a null message and a null account.
nlohmann::json oauth_result(const char* status, std::optional<std::string> message,
                            std::optional<AccountStatus> account) {
  nlohmann::json out = nlohmann::json::object();
  out["status"] = status;
  out["message"] = message ? nlohmann::json(*message) : nlohmann::json(nullptr);
  out["account"] = account ? to_json(*account) : nlohmann::json(nullptr);
  return out;
}

// The result of a wait that brought no code to exchange.
nlohmann::json outcome_of(const std::expected<oauth::CallbackParams, std::string>& waited) {
  if (!waited) {
    const std::string& failure = waited.error();
    // These two words are the exact texts await_callback returns for a passed deadline and a set
    // stop flag, so they must change together.
    if (failure == "timeout") return oauth_result("timeout", std::nullopt, std::nullopt);
    if (failure == "canceled") return oauth_result("canceled", std::nullopt, std::nullopt);
    return oauth_result("error", "Sign-in failed: " + failure, std::nullopt);
  }
  if (waited->error)
    return oauth_result("error", "Sign-in was declined (" + *waited->error + ").", std::nullopt);
  return oauth_result("error", "No sign-in code was returned. Please try again.", std::nullopt);
}

}  // namespace

nlohmann::json to_json(const AccountStatus& status) {
  return nlohmann::json{{"email", status.email}};
}

std::expected<void, std::string> managed_request_code_impl(std::string_view email) {
  Service where = TRY(require_service());
  auto response =
      send_to_service(http::Request{.method = "POST",
                                    .url = where.base_url + "/auth/v1/otp",
                                    .headers = headers(where, nullptr, true),
                                    .body = body_text({{"create_user", true}, {"email", email}}),
                                    .timeout = kRequestTimeout});
  if (!response) return std::unexpected(transport_failure(response.error()));
  if (!is_2xx(response->status)) return std::unexpected(std::string(kCodeNotSentText));
  return {};
}

std::expected<AccountStatus, std::string> managed_verify_code_impl(std::string_view email,
                                                                   std::string_view code) {
  Service where = TRY(require_service());
  return sign_in(where, "/auth/v1/verify", {{"email", email}, {"token", code}, {"type", "email"}},
                 kCodeRejectedText);
}

std::expected<AccountStatus, std::string> managed_account_status_impl() {
  Service where = TRY(require_service());
  warm_ai_action();
  std::string token = TRY(valid_access_token());
  auto response =
      send_to_service(http::Request{.method = "GET",
                                    .url = where.base_url + "/functions/v1/account-status",
                                    .headers = headers(where, &token, false),
                                    .timeout = kRequestTimeout});
  if (!response) return std::unexpected(transport_failure(response.error()));
  // map_managed_status decides which statuses are errors; one without a text goes on to the parse.
  if (auto text = map_managed_status(response->status)) return std::unexpected(std::move(*text));
  nlohmann::json answer = TRY(parse_body(response->body));
  AccountStatus status;
  // A missing email, one that is not text, or an answer that is not an object is no error: the
  // email just stays empty.
  if (answer.is_object()) {
    auto it = answer.find("email");
    if (it != answer.end() && it->is_string()) status.email = it->get<std::string>();
  }
  return status;
}

// The verifier must come from the same gen_pkce pair as the challenge in the authorize address, or
// the service cannot match the two.
std::expected<AccountStatus, std::string> exchange_pkce_code(std::string_view code,
                                                             std::string_view verifier) {
  Service where = TRY(require_service());
  return sign_in(where, "/auth/v1/token?grant_type=pkce",
                 {{"auth_code", code}, {"code_verifier", verifier}}, kExchangeFailedText);
}

std::expected<void, std::string> managed_oauth_signin(const OAuthHost& host,
                                                      std::string_view provider,
                                                      const std::optional<std::string>& email) {
  // Checked first, so that an unknown name leaves no listener, event or browser page behind.
  if (provider != "google" && provider != "azure")
    return std::unexpected(std::string("Unsupported sign-in provider."));
  Service where = TRY(require_service());
  // Read before the browser opens, so that a cancel during the opening still ends this flow: with
  // 4 read here, the cancel makes it 5 and the watcher sees the difference at its first look.
  const std::uint64_t generation = cancel_generation.load();
  oauth::Pkce pair = TRY(oauth::gen_pkce());
  // Brought back by the browser in the redirect address: a request without it is not this flow's.
  std::string state = TRY(oauth::gen_state());
  // Bound before the address is built, because the port is part of the redirect. On an early
  // return below, the listener's destructor closes the socket.
  oauth::Listener listener = TRY(oauth::bind_loopback());
  std::string url = oauth::build_authorize_url(where.base_url, provider,
                                               oauth::redirect_address(listener.port(), state),
                                               pair.challenge, email);
  host.emit("oauth-authorize-url", nlohmann::json(url));
  if (auto opened = host.open_url(url); !opened)
    return std::unexpected("Couldn't open the browser: " + opened.error());

  // The thread outlives this call, so the closure owns what it uses: a copy of emit instead of a
  // reference to host, and the listener itself. It is mutable because await_callback closes the
  // listener.
  auto flow = [emit = host.emit, listener = std::move(listener),
               verifier = std::move(pair.verifier), state = std::move(state),
               generation]() mutable {
    // One flag, set from two sides: the watcher sets it to stop the wait after a cancel, and the
    // flow sets it to stop the watcher once the wait is over.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread watcher([done, generation] {
      while (!done->load()) {
        if (cancel_generation.load() != generation) {
          done->store(true);
          return;
        }
        std::this_thread::sleep_for(kCancelPoll);
      }
    });
    auto waited = oauth::await_callback(listener, state, kOAuthDeadline, *done);
    done->store(true);
    // The join takes about one kCancelPoll at most. After it a cancel is no longer looked at, so a
    // code exchange runs to its end.
    watcher.join();
    nlohmann::json result;
    if (waited && !waited->error && waited->code) {
      auto exchanged = exchange_pkce_code(*waited->code, verifier);
      result = exchanged ? oauth_result("success", std::nullopt, *exchanged)
                         : oauth_result("error", exchanged.error(), std::nullopt);
    } else {
      result = outcome_of(waited);
    }
    emit("oauth-result", result);
  };
  // std::thread throws when the system cannot start another thread. The closure is then destroyed,
  // which closes the listener.
  try {
    std::thread(std::move(flow)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("Couldn't start the sign-in: ") + e.what());
  }
  return {};
}

void managed_oauth_cancel() {
  // A running flow holds the older number and a later one reads the new number, so no list of
  // flows is needed.
  cancel_generation.fetch_add(1);
}

}  // namespace managed
