// The client of an Ollama server, normally the user's own: text and image chats, the list of
// installed models and the connection probe. No key and no authentication header; the address
// is the user's setting. Every call sends its requests on fresh connections and keeps nothing
// afterwards.
// Threads: worker threads only (through blocking::run); every call blocks on the network.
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

namespace ollama {

// Long enough for a local model to load before it answers.
inline constexpr std::chrono::milliseconds kTimeout{120'000};
inline constexpr const char* kAutoModel = "auto";

// Receives the token counts of every 2xx JSON chat answer (0 for a missing count), before its
// text is extracted.
using UsageSink = std::function<void(std::int64_t input_tokens, std::int64_t output_tokens)>;

// The text action with an already resolved instruction: POST {base}/api/chat, after
// GET {base}/api/tags when the model is "auto" or blank. Reads `model` and `ollama_base_url`.
std::expected<std::string, std::string> run_text(const models::AiSettings& settings,
                                                 std::string_view instruction,
                                                 std::string_view input,
                                                 const UsageSink& on_usage = {},
                                                 std::chrono::milliseconds timeout = kTimeout);

// The image action: an empty user message carrying the Base64 image (no data: prefix); the
// instruction travels only in the system message.
std::expected<std::string, std::string> run_image(const models::AiSettings& settings,
                                                  std::string_view instruction,
                                                  std::string_view image_base64,
                                                  const UsageSink& on_usage = {},
                                                  std::chrono::milliseconds timeout = kTimeout);

// The installed model names in the server's order, for a base address not yet normalised.
std::expected<std::vector<std::string>, std::string> list_ollama_models_impl(
    std::string_view base_url, std::chrono::milliseconds timeout = kTimeout);

// The connection probe of the settings: GET {base}/api/tags, "Ollama connection OK. <n> model(s)
// installed." or, with none, a success that says to pull one. An answer without a `models` list
// fails: a page that merely answers 2xx is not Ollama.
std::expected<std::string, std::string> test_connection(
    std::string_view base_url, std::chrono::milliseconds timeout = kTimeout);

// The local server (models::kDefaultOllamaBaseUrl).
std::string default_ollama_base_url();

// Trimmed, without any trailing "/", the default when nothing is left. The address is not
// otherwise checked: the HTTP client refuses anything but http and https when sending.
std::string normalize_ollama_base_url(std::string_view base_url);

// The trimmed setting unless it is blank or "auto", else the first installed model, else none.
std::optional<std::string> ollama_model(std::string_view setting,
                                        const std::optional<std::string>& first_installed);

// The failure text of a non-2xx answer: "Ollama request failed with HTTP 404 Not Found" plus
// ": " and the answer's top-level `error` string, or else its trimmed body, when there is one.
std::string parse_ollama_error(long status, std::string_view body);

// The `name` strings of `models[]` in order, unchanged; other elements are skipped.
std::vector<std::string> parse_ollama_models(const nlohmann::json& tags);

}  // namespace ollama
