#include "ai/ai.hpp"

#include <cstddef>
#include <utility>
#include <vector>

#include "ai/instructions.hpp"
#include "ai/openai.hpp"
#include "base/try.hpp"
#include "history/sensitive.hpp"

namespace ai {

namespace {

// Byte length of the Unicode White_Space character at `i`, or 0. Every such character starts
// with an ASCII byte or a UTF-8 lead byte, so stepping over other bytes one at a time is safe.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  unsigned char c = at(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (left >= 2 && c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (left < 3) return 0;
  const unsigned char b = at(1), d = at(2);
  if (c == 0xE1 && b == 0x9A && d == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b == 0x80 && ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF))
    return 3;                                         // U+2000..200A, 2028, 2029, 202F
  if (c == 0xE2 && b == 0x81 && d == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b == 0x80 && d == 0x80) return 3;  // U+3000
  return 0;
}

// The words of `s` between runs of white space.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < s.size()) {
    std::size_t space = white_space_at(s, i);
    if (space) {
      if (in_word) out.push_back(s.substr(start, i - start));
      in_word = false;
      i += space;
    } else {
      if (!in_word) start = i;
      in_word = true;
      ++i;
    }
  }
  if (in_word) out.push_back(s.substr(start));
  return out;
}

std::string_view trim(std::string_view s) {
  std::size_t i = 0, first = s.size(), end = 0;
  while (i < s.size()) {
    std::size_t space = white_space_at(s, i);
    if (space) {
      i += space;
    } else {
      if (first == s.size()) first = i;
      end = ++i;
    }
  }
  return first == s.size() ? std::string_view() : s.substr(first, end - first);
}

std::string target_language_line(std::string_view translate_to) {
  std::string line = "\n\nTarget language: ";
  line.append(trim(translate_to));
  return line;
}

std::string unavailable(std::string_view provider) {
  return std::string("The ") + std::string(provider) +
         " provider is not available in this version yet.";
}

}  // namespace

std::string direct_instruction(std::string_view action,
                               const std::optional<std::string>& instruction,
                               std::string_view translate_to) {
  if (!instruction || trim(*instruction).empty()) return ai_instructions(action, translate_to);
  std::string out = *instruction;
  if (action == "translate") out += target_language_line(translate_to);
  return out;
}

std::string hosted_instruction(std::string_view action,
                               const std::optional<std::string>& instruction,
                               std::string_view translate_to) {
  std::string out;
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
  const std::string_view t = trim(input);
  std::string out;
  if (action == "fact_check") {
    out = "Fact-check notes:\n- Verify dates, names, numbers, and cited claims.\n- Provider: ";
    out.append(settings.provider).append("\n- Model: ").append(settings.model).append("\n\n");
    out.append(t);
  } else if (action == "summarize") {
    if (t.empty()) return out;
    std::string_view sentence = t.substr(0, t.find_first_of(".!?"));
    out.append("Summary:\n").append(trim(sentence)).append(".");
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
  if (sensitive::detect_sensitive_text(input) ||
      (instruction && sensitive::detect_sensitive_text(*instruction))) {
    return std::unexpected(std::string(kSensitiveBlocked));
  }
  const std::string& provider = settings.provider;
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
  providers.openai = [](const models::AiSettings& settings, std::string_view instruction,
                        std::string_view input,
                        const UsageSink& on_usage) -> std::expected<std::string, std::string> {
    auto reply = TRY(openai::run_text(settings, instruction, input, on_usage));
    return std::move(reply.text);
  };
  providers.anthropic = [](const models::AiSettings&, std::string_view, std::string_view,
                           const UsageSink&) -> std::expected<std::string, std::string> {
    return std::unexpected(unavailable("Anthropic"));
  };
  providers.ollama = [](const models::AiSettings&, std::string_view, std::string_view,
                        const UsageSink&) -> std::expected<std::string, std::string> {
    return std::unexpected(unavailable("Ollama"));
  };
  providers.managed = [](std::string_view, std::string_view,
                         std::string_view) -> std::expected<std::string, std::string> {
    return std::unexpected(
        std::string("The Parvelin hosted service is not available in this version yet."));
  };
  providers.record_usage = std::move(record_usage);
  return providers;
}

}  // namespace ai
