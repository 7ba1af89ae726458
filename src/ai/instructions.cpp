/*
 * Turns an action id into the English system instruction sent with it. ai_instructions builds the
 * "translate" text from the target language, looks other ids up in kFixed and falls back to
 * kDefault. The tables are constants and the result is a new string, so calls share no mutable
 * state.
 */
#include "ai/instructions.hpp"

#include <array>
#include <utility>

namespace ai {

namespace {

// The size is written out, so a new row needs a higher count. Too low a count does not compile;
// too high a count adds rows with an empty id and an empty text, which an empty action would then
// match instead of reaching kDefault.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kFixed = {{
    {"fix_grammar",
     "Fix grammar, spelling, punctuation, and natural phrasing. Preserve meaning. Return only the "
     "revised text."},
    {"expand",
     "Expand the text with useful detail while preserving the user's intent. Return only the "
     "expanded text."},
    {"summarize", "Summarize the text in a concise, useful way. Return only the summary."},
    {"clarify",
     "Rewrite the text so it is clearer and easier to understand. Return only the clarified "
     "text."},
    {"fact_check",
     "Identify claims that should be verified. Do not invent facts. Return concise fact-check "
     "notes."},
    {"structure",
     "Structure the text with clear headings and bullet points where helpful. Return only the "
     "structured text."},
    {"action_items",
     "Extract concrete action items, owners, and deadlines when present. Return a concise "
     "checklist."},
    {"shorten",
     "Shorten the text while preserving the core meaning. Return only the shorter text."},
    {"draft_reply", "Draft a polished reply based on the text. Return only the reply."},
    {"extract_text",
     "Extract all visible text from the provided image, preserving reading order and line "
     "breaks. Do not describe the image or add commentary. Return only the extracted text."},
    {"describe_image",
     "Describe the provided image clearly and concisely: its subject, notable details, and "
     "overall context. Do not transcribe text verbatim unless it is essential. Return only the "
     "description."},
    {"summarize_screenshot",
     "Summarize the provided screenshot, focusing on the visible UI, key text, current status, "
     "and the likely user action needed. Return only the summary."},
}};

// Reached by an empty id or a differently cased one too: "Summarize" is not "summarize".
constexpr std::string_view kDefault =
    "Improve the text for clarity and usefulness. Return only the result.";

}  // namespace

std::string ai_instructions(std::string_view action, std::string_view target_language) {
  // "translate" has no row in kFixed; without this branch it would get kDefault and lose the
  // language. "Dutch" gives "Translate the text to Dutch. Return only the translation."
  if (action == "translate") {
    std::string out = "Translate the text to ";
    out.append(target_language).append(". Return only the translation.");
    return out;
  }
  // A linear search that stops at the first match; the ids must stay distinct, or a later row is
  // never reached.
  for (const auto& [id, text] : kFixed) {
    if (id == action) return std::string(text);
  }
  return std::string(kDefault);
}

}  // namespace ai
