// The client of the hosted AI service ("managed"): where the service is, the one shared HTTP
// client with its request conventions, the metered ai-action call with its retries and status
// texts, the three calls of the hosted provider, the warm-up and the public configuration.
// Nothing here logs a token, a body or an address, and nothing here stores anything.
// Threads: worker threads only (through blocking::run) or the module's own threads; every call but
// service() blocks on the network.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/http.hpp"

namespace managed {

// Overrides of the build's values, for tests: https, or http to a loopback address only.
inline constexpr const char* kBaseUrlEnv = "PARVELIN_SERVICE_BASE_URL";
inline constexpr const char* kAnonKeyEnv = "PARVELIN_SERVICE_ANON_KEY";

inline constexpr const char* kExpiredText = "Your Parvelin sign-in expired. Please sign in again.";
inline constexpr const char* kBusyText =
    "Parvelin AI is busy right now. Please try again in a moment.";
inline constexpr const char* kUnreachableText = "Couldn't reach Parvelin AI. Please try again.";
inline constexpr const char* kEmptyAnswerText = "Empty AI response.";
// A build without a hosted service: the user can act on it (it names no sign-in).
inline constexpr const char* kNotConfiguredText =
    "Parvelin AI isn't available in this build. Choose a provider in Settings → AI.";

// The longest ai-action answer kept; account and session answers keep the client's default cap.
inline constexpr std::size_t kActionAnswerLimit = 8u << 20;

inline constexpr std::chrono::milliseconds kConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kRequestTimeout{60'000};
inline constexpr std::chrono::milliseconds kWarmUpTimeout{10'000};
inline constexpr std::chrono::milliseconds kRetryDelays[] = {std::chrono::milliseconds(400),
                                                             std::chrono::milliseconds(1200)};

struct Service {
  std::string base_url;  // an origin without a trailing slash
  std::string anon_key;
};

// The build's service, or the environment's override of its address (and key); nothing when
// this build has no service. An unacceptable override is ignored with a line on standard error.
std::optional<Service> service();

// The service, or kNotConfiguredText.
std::expected<Service, std::string> require_service();

// One request through the shared client: connections reused, 10 s to connect, 60 s in all unless
// the request sets its own overall time-out.
std::expected<http::Response, http::Error> send_to_service(http::Request request);

// "network: " and the client's description; an answer over its cap is named as the service's.
std::string transport_failure(const http::Error& error);

// Request headers: `apikey`, then `authorization` when a token is given, then `content-type`
// when there is a body.
std::vector<http::Header> headers(const Service& service, const std::string* token, bool body);

// A JSON body: compact, keys in ascending order, ill-formed UTF-8 replaced.
std::string body_text(const nlohmann::json& body);

// "parse: " and the reader's error id and byte position (never the body).
std::string parse_error(const nlohmann::json::parse_error& error);
// The body as JSON, or the parse text.
std::expected<nlohmann::json, std::string> parse_body(const std::string& body);

// Nothing for 200; else the user text of 401, 429 or any other status.
std::optional<std::string> map_managed_status(long status);

// POST /functions/v1/ai-action with the same body and token up to three times: a connection
// failure or a status of 500 and above is tried again after 400 ms, then 1200 ms; everything else
// ends the call. Gives the answer object of a 200.
std::expected<nlohmann::json, std::string> post_function_metered(const Service& service,
                                                                 const nlohmann::json& body,
                                                                 const std::string& token);

// The hosted provider's text action with the instruction already resolved: the answer's
// "result", unchanged. Errors: the session's texts (nothing is sent), the metered call's texts,
// kEmptyAnswerText.
std::expected<std::string, std::string> call_managed(std::string_view instruction,
                                                     std::string_view input);
// The image action: {"image":{"data","mimeType"},"input":"","instruction"}.
std::expected<std::string, std::string> call_managed_image(std::string_view instruction,
                                                           std::string_view image_base64,
                                                           std::string_view mime_type);
// Transcription: the audio as received, the instruction naming the language when one is given
// and not blank.
std::expected<std::string, std::string> call_managed_audio(
    std::string_view audio_base64, std::string_view mime_type,
    const std::optional<std::string>& language);
std::string audio_instruction(const std::optional<std::string>& language);

// Starts a detached thread sending OPTIONS /functions/v1/ai-action without service headers; its
// outcome is dropped.
void warm_ai_action();

// The string elements of the public configuration's "enabledProviders", in order; ["google"] for
// a non-2xx answer or no usable list; [] when this build has no service (nothing to sign in to).
std::expected<std::vector<std::string>, std::string> managed_enabled_providers_impl();

}  // namespace managed
