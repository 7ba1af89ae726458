/*
 * Asks the configured provider to write an action's system instruction.
 * generate_action_instructions_impl picks a direct client by exact provider id, joins name and
 * purpose into the input, and pairs it with the system text from instruction_writing_instruction.
 * A provider id without a direct client gets the text of instruction_template, with no network
 * call.
 */
#include "ai/instruction_writing.hpp"

#include "base/identity.hpp"
#include "base/state.hpp"

namespace ai {

std::string instruction_template(std::string_view action_name, std::string_view action_hint) {
  std::string out = "You are the ";
  out.append(action_name).append(" action in ").append(identity::kProductName);
  out.append(".\n\nPurpose: ").append(action_hint);
  out.append(
      "\n\nProcess the user's clipboard text as a standalone request. Preserve the user's intent "
      "unless the action explicitly asks you to transform it. Return only the final "
      "clipboard-ready output. Do not include explanations, prefaces, markdown fences, or "
      "commentary unless they are part of the requested output.");
  return out;
}

std::string instruction_writing_instruction(std::string_view locale) {
  std::string out =
      "Write concise, practical system instructions for a clipboard AI action. Return only the "
      "instruction text.";
  // Without a separator find_first_of gives npos and substr keeps the whole text, so "NL-be" and
  // "nl" both end as "nl", and an empty locale stays empty.
  std::string base(locale.substr(0, locale.find_first_of("_-")));
  for (char& c : base)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // The whole base code is compared, so a longer code that merely starts with "nl" adds nothing.
  if (base == "nl") out += " Write the instructions in Dutch.";
  return out;
}

std::expected<std::string, std::string> generate_action_instructions_impl(
    const Providers& providers, const models::AiSettings& settings, std::string_view action_name,
    std::string_view action_hint) {
  const std::string& provider = settings.provider;
  // Points into the caller's providers, so no std::function is copied. The call below is
  // synchronous, so `providers` outlives the pointer's use.
  const DirectCall* direct = provider == "openai"      ? &providers.openai
                             : provider == "anthropic" ? &providers.anthropic
                             : provider == "ollama"    ? &providers.ollama
                                                       : nullptr;
  // Leaves before the locale is read: the template is English whatever the interface language.
  if (!direct) return instruction_template(action_name, action_hint);
  std::string input = "Action name: ";
  input.append(action_name).append("\nAction purpose: ").append(action_hint);
  input.append(
      "\n\nWrite concise system instructions for this clipboard action. The action receives "
      "clipboard text and must return only clipboard-ready output.");
  // A copy: the lock is not held across the network call.
  const std::string locale = state::CURRENT_LOCALE.get();
  return (*direct)(settings, instruction_writing_instruction(locale), input,
                   providers.record_usage);
}

}  // namespace ai
