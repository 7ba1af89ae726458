// "Suggest with AI" in the action editor: the configured provider writes the system instruction
// of an action from its name and purpose; providers without a client get a fixed template.
// Threads: generate_action_instructions_impl blocks on the providers (worker threads only); the
// other functions are pure.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ai/ai.hpp"
#include "base/models.hpp"

namespace ai {

// The answer for providers other than "openai", "anthropic" and "ollama", with the name and the
// purpose inserted unchanged.
std::string instruction_template(std::string_view action_name, std::string_view action_hint);

// The system instruction of the request. Only an interface language whose base code (before the
// first "_" or "-", lower-cased) is "nl" adds a language sentence.
std::string instruction_writing_instruction(std::string_view locale);

// The template, or the direct provider's answer to a request built from the name and purpose;
// the interface language is read from state::CURRENT_LOCALE. Usage is reported like any text
// action's. Errors: the provider's texts, unchanged.
std::expected<std::string, std::string> generate_action_instructions_impl(
    const Providers& providers, const models::AiSettings& settings, std::string_view action_name,
    std::string_view action_hint);

}  // namespace ai
