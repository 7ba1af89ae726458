/*
 * Turns one action on a text into an answer or an error text. Input and instruction first pass the
 * secret check; then the provider name in the settings picks a direct client, the hosted service
 * or a locally built sample. Direct and hosted calls differ in how the system instruction is made,
 * so each has its own builder, and both share the line that names the target language. The
 * provider functions arrive in a Providers value, which live_providers fills with the real
 * clients. No state is kept between calls.
 */
#include "ai/ai.hpp"

#include <cstddef>
#include <utility>
#include <vector>

#include "ai/anthropic.hpp"
#include "ai/instructions.hpp"
#include "ai/managed.hpp"
#include "ai/ollama.hpp"
#include "ai/openai.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "history/sensitive.hpp"

namespace ai {

namespace {

// The words of `s` between runs of white space; ill-formed bytes belong to words.
std::vector<std::string_view> words(std::string_view s) {
  // The results are views into `s`, so its characters must outlive them.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < s.size();) {
    // next_code_point moves `at` past the character it reads, so the position before the call is
    // saved: it is where a word ends or starts. For "a  b" the words are cut at 0 to 1 and from 3
    // on.
    const std::size_t here = at;
    const std::optional<char32_t> cp = text::next_code_point(s, at);
    if (cp && text::is_white_space(*cp)) {
      if (in_word) out.push_back(s.substr(start, here - start));
      in_word = false;
    } else if (!in_word) {
      start = here;
      in_word = true;
    }
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (in_word) out.push_back(s.substr(start));
  return out;
}

std::string target_language_line(std::string_view translate_to) {
  std::string line = "\n\nTarget language: ";
  line.append(text::trim_white_space(translate_to));
  return line;
}

}  // namespace

std::string direct_instruction(std::string_view action,
                               const std::optional<std::string>& instruction,
                               std::string_view translate_to) {
  // A blank instruction counts as none. The built-in text receives the language itself, so the
  // line for "translate" is not appended on this path.
  if (!instruction || text::trim_white_space(*instruction).empty())
    return ai_instructions(action, translate_to);
  // The blank test used a trimmed view, but the instruction goes out with its own white space. "Be
  // formal." with " German " for "translate" becomes "Be formal.\n\nTarget language: German".
  std::string out = *instruction;
  if (action == "translate") out += target_language_line(translate_to);
  return out;
}

std::string hosted_instruction(std::string_view action,
                               const std::optional<std::string>& instruction,
                               std::string_view translate_to) {
  std::string out;
  // Only a missing instruction is replaced; a blank one is kept, unlike in direct_instruction. The
  // replacement names the action because the live hosted client is not passed the action id.
  if (instruction) {
    out = *instruction;
  } else {
    out.append("Apply the '").append(action).append("' action to the text.");
  }
  if (action == "translate") out += target_language_line(translate_to);
  return out;
}

std::string sample_answer(std::string_view action, std::string_view input,
                          const models::AiSettings& settings,
                          const std::optional<std::string>& action_label) {
  const std::string_view t = text::trim_white_space(input);
  std::string out;
  if (action == "fact_check") {
    out = "Fact-check notes:\n- Verify dates, names, numbers, and cited claims.\n- Provider: ";
    out.append(settings.provider).append("\n- Model: ").append(settings.model).append("\n\n");
    out.append(t);
  } else if (action == "summarize") {
    // Blank input gives an empty answer, without the heading.
    if (t.empty()) return out;
    // The first '.', '!' or '?' ends the sentence, even inside a number: "Version 2.5 is out."
    // yields "Version 2" and the period added below. Without such a mark find_first_of gives npos
    // and the whole text is taken.
    std::string_view sentence = t.substr(0, t.find_first_of(".!?"));
    out.append("Summary:\n").append(text::trim_white_space(sentence)).append(".");
  } else if (action == "translate") {
    out.append("Translation to ").append(settings.translate_to).append(":\n").append(t);
  } else if (action == "structure") {
    out = "Structured:\n- ";
    bool first = true;
    for (std::string_view word : words(t)) {
      if (!first) out.push_back(' ');
      out.append(word);
      first = false;
    }
  } else {
    out.append(action_label ? std::string_view(*action_label) : action).append(":\n").append(t);
  }
  return out;
}

std::expected<std::string, std::string> run_ai_action_impl(
    const Providers& providers, std::string_view action, std::string_view input,
    const models::AiSettings& settings, const std::optional<std::string>& instruction,
    const std::optional<std::string>& action_label) {
  // The check comes before the provider is chosen, so it also holds for the hosted service and the
  // local samples.
  if (sensitive::detect_sensitive_text(input) ||
      (instruction && sensitive::detect_sensitive_text(*instruction))) {
    return std::unexpected(std::string(kSensitiveBlocked));
  }
  const std::string& provider = settings.provider;
  // Names must match exactly: "OpenAI" matches nothing here and ends at the sample answer. The
  // pointer refers into `providers` and avoids copying the std::function.
  const DirectCall* direct = provider == "openai"      ? &providers.openai
                             : provider == "anthropic" ? &providers.anthropic
                             : provider == "ollama"    ? &providers.ollama
                                                       : nullptr;
  if (direct) {
    return (*direct)(settings, direct_instruction(action, instruction, settings.translate_to),
                     input, providers.record_usage);
  }
  if (provider == "managed") {
    return providers.managed(action, hosted_instruction(action, instruction, settings.translate_to),
                             input);
  }
  return sample_answer(action, input, settings, action_label);
}

Providers live_providers(UsageSink record_usage) {
  Providers providers;
  // The return type is spelled out because the body returns both an error, through TRY, and a
  // plain string, which must convert to the same expected type.
  providers.openai = [](const models::AiSettings& settings, std::string_view instruction,
                        std::string_view input,
                        const UsageSink& on_usage) -> std::expected<std::string, std::string> {
    auto reply = TRY(openai::run_text(settings, instruction, input, on_usage));
    return std::move(reply.text);
  };
  providers.anthropic = [](const models::AiSettings& settings, std::string_view instruction,
                           std::string_view input, const UsageSink& on_usage) {
    return anthropic::run_text(settings, instruction, input, on_usage);
  };
  providers.ollama = [](const models::AiSettings& settings, std::string_view instruction,
                        std::string_view input, const UsageSink& on_usage) {
    return ollama::run_text(settings, instruction, input, on_usage);
  };
  // The action id is dropped here; hosted_instruction has already put it into the text when the
  // caller gave no instruction.
  providers.managed = [](std::string_view, std::string_view instruction, std::string_view input) {
    return managed::call_managed(instruction, input);
  };
  // The sink is stored rather than captured by the lambdas: run_ai_action_impl hands it to the
  // direct call on each request.
  providers.record_usage = std::move(record_usage);
  return providers;
}

}  // namespace ai
