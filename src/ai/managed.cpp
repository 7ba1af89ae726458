/*
 * Talks to the hosted AI service over HTTP with JSON bodies. The text, image and audio calls each
 * build a body and hand it to run_action, which needs a configured service and then an access
 * token before post_function_metered sends anything. status_attempt sorts each response into an
 * answer, a final error or another try, and result_text takes the answer's text. The warm-up and
 * the public configuration use no access token. Requests go through send_to_service, which sets
 * the shared connection options.
 */
#include "ai/managed.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "ai/managed_session.hpp"
#include "base/text.hpp"
#include "base/try.hpp"

namespace managed {

namespace {

#include "hosted_service.inc"

// Used by both the metered POST and the warm-up, so the warm-up goes to the endpoint the real call
// will use.
constexpr const char* kAiActionPath = "/functions/v1/ai-action";

// One try of the metered call: the answer, or a text that ends the call or may be tried again.
struct Attempt {
  std::expected<nlohmann::json, std::string> outcome;
  // Set only together with an error in `outcome`: the retry loop reads outcome.error() whenever
  // this is true.
  bool retry = false;
};

Attempt status_attempt(const http::Response& response) {
  // Must precede map_managed_status, which has a text for 500 and above too and would end the
  // call. So 503 is tried again, 404 ends with kUnreachableText, and a 200 with malformed JSON
  // ends with the parse text.
  if (response.status >= 500) return {std::unexpected(std::string(kUnreachableText)), true};
  if (auto text = map_managed_status(response.status)) return {std::unexpected(*text), false};
  return {parse_body(response.body), false};
}

// A body that is no object, or whose "result" is missing or not a string, gives kEmptyAnswerText.
// An empty string still counts as an answer.
std::expected<std::string, std::string> result_text(const nlohmann::json& answer) {
  if (answer.is_object()) {
    auto it = answer.find("result");
    if (it != answer.end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected(std::string(kEmptyAnswerText));
}

std::expected<std::string, std::string> run_action(const nlohmann::json& body) {
  // The service comes first, so a build without one says so instead of reporting a sign-in
  // problem.
  Service where = TRY(require_service());
  std::string token = TRY(valid_access_token());
  nlohmann::json answer = TRY(post_function_metered(where, body, token));
  return result_text(answer);
}

}  // namespace

std::optional<Service> service() {
  std::string base(kBuildBaseUrl);
  std::string key(kBuildAnonKey);
  // A variable that is set but empty counts as unset.
  if (const char* value = std::getenv(kBaseUrlEnv); value && *value) {
    if (auto accepted = http::acceptable_base_url(value)) {
      base = *accepted;
    } else {
      static std::once_flag warned;
      // service() runs again for each request, so the flag limits the warning to once per process.
      std::call_once(warned, [] {
        std::fprintf(stderr, "%s ignored: only https, or http to a loopback address, is accepted\n",
                     kBaseUrlEnv);
      });
    }
  }
  // Independent of the address override; an empty key is accepted, since only an empty address
  // means there is no service.
  if (const char* value = std::getenv(kAnonKeyEnv); value && *value) key = value;
  if (base.empty()) return std::nullopt;
  return Service{std::move(base), std::move(key)};
}

std::expected<Service, std::string> require_service() {
  if (auto found = service()) return std::move(*found);
  return std::unexpected(std::string(kNotConfiguredText));
}

// Takes the request by value, so the caller's copy stays unchanged and can be sent again by the
// retry loop.
std::expected<http::Response, http::Error> send_to_service(http::Request request) {
  request.connect_timeout = kConnectTimeout;
  request.shared_connections = true;
  return http::send(request);
}

std::string transport_failure(const http::Error& error) {
  // Here an answer did arrive but went over the size cap, so it isn't reported as a network error.
  if (error.too_large) return "Could not read Parvelin AI response: " + error.message;
  return "network: " + error.message;
}

std::vector<http::Header> headers(const Service& service, const std::string* token, bool body) {
  std::vector<http::Header> out{{"apikey", service.anon_key}};
  if (token) out.push_back({"authorization", "Bearer " + *token});
  // Empty: no libcurl default form type on a bodiless POST.
  out.push_back({"content-type", body ? "application/json" : ""});
  return out;
}

std::string body_text(const nlohmann::json& body) {
  // With the default handler dump throws on ill-formed UTF-8; `replace` puts U+FFFD there instead,
  // so odd bytes in the user's text can't abort the call. The -1 selects compact output.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string parse_error(const nlohmann::json::parse_error& error) {
  // Built from the id and position because the exception's own message can quote part of the body.
  return "parse: invalid JSON (error " + std::to_string(error.id) + ") at byte " +
         std::to_string(error.byte);
}

std::expected<nlohmann::json, std::string> parse_body(const std::string& body) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(parse_error(e));
  }
}

std::optional<std::string> map_managed_status(long status) {
  // Only 200 is a success; even 204 gives kUnreachableText.
  if (status == 200) return std::nullopt;
  if (status == 401) return std::string(kExpiredText);
  if (status == 429) return std::string(kBusyText);
  return std::string(kUnreachableText);
}

std::expected<nlohmann::json, std::string> post_function_metered(const Service& service,
                                                                 const nlohmann::json& body,
                                                                 const std::string& token) {
  // Built once, so each try sends the same body and token; the token is not renewed between tries.
  const http::Request request{.method = "POST",
                              .url = service.base_url + kAiActionPath,
                              .headers = headers(service, &token, true),
                              .body = body_text(body),
                              .timeout = kRequestTimeout,
                              .max_body = kActionAnswerLimit};
  std::string last;
  // No loop condition: the loop ends only through a return, and `last` holds the text of the
  // latest failure that may be tried again.
  for (std::size_t attempt = 0;; ++attempt) {
    auto response = send_to_service(request);
    if (response) {
      Attempt tried = status_attempt(*response);
      if (!tried.retry) return std::move(tried.outcome);
      last = std::move(tried.outcome.error());
    } else if (response.error().no_connection) {
      last = transport_failure(response.error());
    } else if (response.error().too_large) {
      return std::unexpected(transport_failure(response.error()));
    } else {
      return std::unexpected(std::string(kUnreachableText));
    }
    // With two delays: try 0 fails and waits 400 ms, try 1 fails and waits 1200 ms, try 2 fails
    // and returns `last`. Adding a delay to kRetryDelays adds a try.
    if (attempt >= std::size(kRetryDelays)) return std::unexpected(std::move(last));
    std::this_thread::sleep_for(kRetryDelays[attempt]);
  }
}

std::expected<std::string, std::string> call_managed(std::string_view instruction,
                                                     std::string_view input) {
  // nlohmann::json reads a list of pairs that each start with a string as an object, so this is an
  // object with "input" and "instruction".
  return run_action({{"input", input}, {"instruction", instruction}});
}

std::expected<std::string, std::string> call_managed_image(std::string_view instruction,
                                                           std::string_view image_base64,
                                                           std::string_view mime_type) {
  return run_action({{"image", {{"data", image_base64}, {"mimeType", mime_type}}},
                     {"input", ""},
                     {"instruction", instruction}});
}

std::string audio_instruction(const std::optional<std::string>& language) {
  std::string out = "Transcribe this audio recording verbatim into text.";
  // Trimming only decides whether a language was given; the name itself goes in as received.
  // "Dutch" adds " The audio is in Dutch.", while blanks add nothing.
  if (language && !text::trim_white_space(*language).empty())
    out.append(" The audio is in ").append(*language).append(".");
  return out + " Respond with only the transcript text, no commentary.";
}

std::expected<std::string, std::string> call_managed_audio(
    std::string_view audio_base64, std::string_view mime_type,
    const std::optional<std::string>& language) {
  return run_action({{"audio", {{"data", audio_base64}, {"mimeType", mime_type}}},
                     {"input", ""},
                     {"instruction", audio_instruction(language)}});
}

void warm_ai_action() {
  auto where = service();
  if (!where) return;
  std::string url = where->base_url + kAiActionPath;
  try {
    // The lambda owns its copy of the address, because the detached thread can outlive this call.
    std::thread([url = std::move(url)] {
      (void)send_to_service(
          http::Request{.method = "OPTIONS", .url = url, .timeout = kWarmUpTimeout});
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread there is simply no warm-up.
  }
}

std::expected<std::vector<std::string>, std::string> managed_enabled_providers_impl() {
  auto where = service();
  // An empty list, not the fallback: without a service there is no provider to offer.
  if (!where) return std::vector<std::string>{};
  auto response =
      send_to_service(http::Request{.method = "GET",
                                    .url = where->base_url + "/functions/v1/public-config",
                                    .headers = {{"apikey", where->anon_key}},
                                    .timeout = kRequestTimeout});
  if (!response) return std::unexpected(transport_failure(response.error()));
  const std::vector<std::string> fallback{"google"};
  // Any 2xx status is accepted here, unlike in the metered call. Other statuses give the fallback,
  // while a transport failure or malformed JSON is an error.
  if (response->status < 200 || response->status > 299) return fallback;
  nlohmann::json config = TRY(parse_body(response->body));
  std::vector<std::string> names;
  // Unexpected shapes are skipped, not reported: ["a", 5, "b"] gives "a" and "b".
  if (config.is_object()) {
    auto it = config.find("enabledProviders");
    if (it != config.end() && it->is_array())
      for (const auto& element : *it)
        if (element.is_string()) names.push_back(element.get<std::string>());
  }
  // Covers a missing list, an empty one and one without strings alike.
  return names.empty() ? fallback : names;
}

}  // namespace managed
