// AI actions on text: the secret gate, the dispatch to the provider named in the settings, the
// instruction rules and the local sample answers for every other provider name.
// Threads: run_ai_action_impl blocks on the providers (the network) and runs on worker threads
// only; the instruction and sample functions are pure and run anywhere.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/models.hpp"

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

// The providers of this build, reporting usage to `record_usage`.
Providers live_providers(UsageSink record_usage);

// The refusal for secret-looking input or instruction.
inline constexpr const char* kSensitiveBlocked =
    "SENSITIVE_BLOCKED: This text looks like it contains a secret (API key, password, or token) "
    "and was not sent to the AI provider.";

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

}  // namespace ai
