// The client of Anthropic's Messages API: text and image actions and the connection probe. Every
// call reads the key, sends one request on a fresh connection and keeps nothing afterwards.
// Threads: worker threads only (through blocking::run); every call blocks on the keyring and the
// network.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/models.hpp"

namespace anthropic {

inline constexpr const char* kDefaultBaseUrl = "https://api.anthropic.com";
// Overrides the base address for tests: https, or http to a loopback address only.
inline constexpr const char* kBaseUrlEnv = "PARVELIN_ANTHROPIC_BASE_URL";
inline constexpr const char* kDefaultModel = "claude-sonnet-4-6";
inline constexpr const char* kApiVersion = "2023-06-01";
inline constexpr int kTextOutputLimit = 1024;
inline constexpr int kImageOutputLimit = 2048;
inline constexpr std::chrono::milliseconds kTimeout{30'000};

// Receives the token counts of an answer that has a `usage` member, before its text is
// extracted: an answer without text still counts as a request.
using UsageSink = std::function<void(std::int64_t input_tokens, std::int64_t output_tokens)>;

// Where and as whom one call goes.
struct Connection {
  std::string base_url;  // without a trailing slash
  std::string key;       // as stored; trimmed before use
  std::chrono::milliseconds timeout = kTimeout;
};

// The stored "anthropic" key and the base address (kDefaultBaseUrl unless kBaseUrlEnv overrides
// it). Errors: the keychain's texts, unchanged.
std::expected<Connection, std::string> connection();

// The text action with an already resolved instruction: POST /v1/messages with
// {max_tokens, messages:[user input], model, system}. Only `settings.model` is read.
std::expected<std::string, std::string> run_text(const models::AiSettings& settings,
                                                 std::string_view instruction,
                                                 std::string_view input,
                                                 const UsageSink& on_usage = {});
std::expected<std::string, std::string> run_text(const Connection& connection,
                                                 std::string_view model,
                                                 std::string_view instruction,
                                                 std::string_view input,
                                                 const UsageSink& on_usage = {});

// The image action: one user message holding the Base64 image, then the instruction as text;
// no system member.
std::expected<std::string, std::string> run_image(const models::AiSettings& settings,
                                                  std::string_view instruction,
                                                  std::string_view image_base64,
                                                  std::string_view media_type,
                                                  const UsageSink& on_usage = {});
std::expected<std::string, std::string> run_image(
    const Connection& connection, std::string_view model, std::string_view instruction,
    std::string_view image_base64, std::string_view media_type, const UsageSink& on_usage = {});

// The connection probe of the settings: a one-token "ping" to kDefaultModel (the model setting
// is not used), "Anthropic connection OK." when the answer is a Messages answer.
std::expected<std::string, std::string> test_connection(const Connection& connection);

// The trimmed setting when it starts with "claude-", else kDefaultModel.
std::string anthropic_model(std::string_view setting);

// The failure text of a non-2xx answer: "Anthropic request failed with HTTP 529 <unknown status
// code>" plus ": " and the answer's /error/message, or else its trimmed body, when there is one.
std::string parse_anthropic_error(long status, std::string_view body);

// The joined text blocks of a Messages answer (with the truncation note when it was cut off), or
// the failure text when it has none.
std::expected<std::string, std::string> resolve_anthropic_result(const nlohmann::json& answer);

}  // namespace anthropic
