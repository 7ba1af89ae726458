// The client of OpenAI's HTTP API: text and image actions (Responses API), transcription, the
// chat-model list and the connection probe. Every call reads the key, sends one request on a
// fresh connection and keeps nothing afterwards.
// Threads: worker threads only (through blocking::run); every call blocks on the keyring and the
// network.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/models.hpp"

namespace openai {

inline constexpr const char* kDefaultBaseUrl = "https://api.openai.com";
// Overrides the base address for tests: https, or http to a loopback address only.
inline constexpr const char* kBaseUrlEnv = "PARVELIN_OPENAI_BASE_URL";
inline constexpr const char* kDefaultModel = "gpt-4o-mini";
inline constexpr int kTextOutputLimit = 700;
inline constexpr int kImageOutputLimit = 2048;
inline constexpr std::chrono::milliseconds kTimeout{30'000};
inline constexpr const char* kTruncationNote =
    "\n\n[Note: the response was cut off at the length limit and may be incomplete.]";
// A listed model id contains none of the markers (ASCII case-insensitive) and starts with one of
// the prefixes.
inline constexpr const char* kExcludedModelMarkers[] = {
    "embedding",  "whisper",         "tts",   "dall-e",         "babbage",  "davinci",
    "moderation", "omni-moderation", "audio", "vision-preview", "instruct", "gpt-3.5"};
inline constexpr const char* kChatModelPrefixes[] = {"gpt-", "o1", "o3", "o4", "chatgpt-"};
// Transcription models a setting may name; any other setting transcribes with the last one.
inline constexpr const char* kTranscribeModels[] = {"gpt-4o-mini-transcribe", "gpt-4o-transcribe",
                                                    "whisper-1"};

struct Reply {
  std::string text;
  std::int64_t input_tokens = 0;  // 0 when the answer carried no usable count
  std::int64_t output_tokens = 0;
};

// Receives the token counts of an answer that has a `usage` member, before its text is
// extracted: an answer without text still counts as a request.
using UsageSink = std::function<void(std::int64_t input_tokens, std::int64_t output_tokens)>;

// Where and as whom one call goes.
struct Connection {
  std::string base_url;  // without a trailing slash
  std::string key;       // as stored; trimmed before use
  std::chrono::milliseconds timeout = kTimeout;
};

// The stored "openai" key and the base address (kDefaultBaseUrl unless kBaseUrlEnv overrides
// it). Errors: the keychain's texts, unchanged.
std::expected<Connection, std::string> connection();

// The text action with an already resolved instruction: POST /v1/responses with
// {input, instructions, max_output_tokens, model}. Only `settings.model` is read.
std::expected<Reply, std::string> run_text(const models::AiSettings& settings,
                                           std::string_view instruction, std::string_view input,
                                           const UsageSink& on_usage = {});
std::expected<Reply, std::string> run_text(const Connection& connection, std::string_view model,
                                           std::string_view instruction, std::string_view input,
                                           const UsageSink& on_usage = {});

// The image action: one user message holding the instruction, then the image as a data URL,
// with the instruction also as `instructions`. Only `settings.model` is read.
std::expected<Reply, std::string> run_image(const models::AiSettings& settings,
                                            std::string_view instruction,
                                            std::string_view image_data_url,
                                            const UsageSink& on_usage = {});
std::expected<Reply, std::string> run_image(const Connection& connection, std::string_view model,
                                            std::string_view instruction,
                                            std::string_view image_data_url,
                                            const UsageSink& on_usage = {});

// The transcript of a recording: POST /v1/audio/transcriptions with the form parts file
// ("audio.<extension>" of `mime_type`), model, response_format "json" and, when not blank,
// language. Gives the answer's `text` unchanged. Only `settings.model` is read.
std::expected<std::string, std::string> transcribe(const models::AiSettings& settings,
                                                   std::string_view audio,
                                                   std::string_view mime_type,
                                                   const std::optional<std::string>& language);
std::expected<std::string, std::string> transcribe(const Connection& connection,
                                                   std::string_view model, std::string_view audio,
                                                   std::string_view mime_type,
                                                   const std::optional<std::string>& language);

// The file-name extension of a recording's MIME type (exact match; "webm" for anything else).
std::string audio_extension(std::string_view mime_type);

// The trimmed setting when it names one of kTranscribeModels, else "whisper-1".
std::string transcribe_model(std::string_view setting);

// The chat models the key can use (GET /v1/models), byte-wise descending.
std::expected<std::vector<std::string>, std::string> list_openai_models_impl();
std::expected<std::vector<std::string>, std::string> list_models(const Connection& connection);

// The connection probe of the settings: GET /v1/models, "OpenAI connection OK. <n> models
// available." with every element of `data` counted. An answer without a `data` list fails: a
// page that merely answers 2xx is not OpenAI.
std::expected<std::string, std::string> test_connection(const Connection& connection);

// "auto" or a blank setting give kDefaultModel; anything else is sent exactly as stored.
std::string openai_model(std::string_view setting);

// The failure text of a non-2xx answer: "OpenAI request failed with HTTP 401 Unauthorized" plus
// ": " and the answer's /error/message, or else its trimmed body, when there is one.
std::string parse_openai_error(long status, std::string_view body);

// The output text of a /v1/responses answer (with the truncation note when it was cut off), or
// the failure text when it has none.
std::expected<std::string, std::string> resolve_openai_result(const nlohmann::json& answer);

// Whether a model id names a chat model worth offering (see the two tables above).
bool is_chat_model(std::string_view id);

}  // namespace openai
