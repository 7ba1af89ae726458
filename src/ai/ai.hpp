// AI actions on text: the run_ai_action command, its strict settings decoding, the secret gate,
// the dispatch to the provider named in the settings, the instruction rules and the local sample
// answers for every other provider name.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/args.hpp"
#include "base/models.hpp"

namespace framework {
class AppHandle;
}

namespace ai {

// Receives the token counts of a provider answer that reported usage (also when the answer then
// fails for want of text).
using UsageSink = std::function<void(std::int64_t input_tokens, std::int64_t output_tokens)>;

// A direct provider ("openai", "anthropic", "ollama"): settings, system instruction, input,
// where to report usage. Gives the answer text.
using DirectCall = std::function<std::expected<std::string, std::string>(
    const models::AiSettings& settings, std::string_view instruction, std::string_view input,
    const UsageSink& on_usage)>;
// The hosted service ("managed"): action id, system instruction, input; no local usage.
using HostedCall = std::function<std::expected<std::string, std::string>(
    std::string_view action, std::string_view instruction, std::string_view input)>;

// Where run_ai_action_impl sends its requests. Tests pass fakes.
struct Providers {
  DirectCall openai;
  DirectCall anthropic;
  DirectCall ollama;
  HostedCall managed;
  // Adds one answered request of a direct provider to today's usage; a failure is dropped.
  UsageSink record_usage;
};

// The providers of this build, recording usage in the application's database. Providers whose
// client is not built yet fail with a text saying so.
Providers live_providers(framework::AppHandle& app);

// The refusal for secret-looking input or instruction.
inline constexpr const char* kSensitiveBlocked =
    "SENSITIVE_BLOCKED: This text looks like it contains a secret (API key, password, or token) "
    "and was not sent to the AI provider.";

// AiSettings from a JSON object ({provider, model, translateTo, ollamaBaseUrl?}, other keys
// ignored) or an array of 3 or 4 texts in that order. Null in any field rejects; only a missing
// ollamaBaseUrl takes the default. The error is the detail of an "invalid args" text.
args::Read<models::AiSettings> read_ai_settings(const nlohmann::json& value);

// The system instruction of the direct providers: a non-blank caller instruction unchanged (for
// "translate" followed by "\n\nTarget language: " and the trimmed language), else the built-in
// one.
std::string direct_instruction(std::string_view action,
                               const std::optional<std::string>& instruction,
                               std::string_view translate_to);
// The system instruction of the hosted service: the caller's, even blank, else a sentence naming
// the action; "translate" always gets the Target language line.
std::string hosted_instruction(std::string_view action,
                               const std::optional<std::string>& instruction,
                               std::string_view translate_to);
// The local answer for provider names without a client (no network, no usage).
std::string sample_answer(std::string_view action, std::string_view input,
                          const models::AiSettings& settings,
                          const std::optional<std::string>& action_label);

// The action's result text, or the error text the caller is rejected with. Blocks on the
// network for the real providers: worker threads only.
std::expected<std::string, std::string> run_ai_action_impl(
    const Providers& providers, std::string_view action, std::string_view input,
    const models::AiSettings& settings, const std::optional<std::string>& instruction,
    const std::optional<std::string>& action_label);

// The command: decodes action, input, settings, instruction?, actionLabel? (first bad one
// rejects), then runs the body through blocking::run. Answers the result as a JSON string.
std::expected<nlohmann::ordered_json, std::string> run_ai_action(const Providers& providers,
                                                                 const nlohmann::json& args,
                                                                 const std::string& name);

}  // namespace ai
