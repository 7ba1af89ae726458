#include "ai/instructions.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

constexpr const char* kDefault =
    "Improve the text for clarity and usefulness. Return only the result.";

TEST(Instructions, ExactTextsByExactId) {
  struct Case {
    const char* id;
    const char* target;
    const char* text;
  };
  const Case cases[] = {
      {"summarize", "French",
       "Summarize the text in a concise, useful way. Return only the summary."},
      {"expand", "",  // the ASCII apostrophe in "user's"
       "Expand the text with useful detail while preserving the user's intent. Return only the "
       "expanded text."},
      {"extract_text", "French",
       "Extract all visible text from the provided image, preserving reading order and line "
       "breaks. Do not describe the image or add commentary. Return only the extracted text."},
      {"summarize_screenshot", "",
       "Summarize the provided screenshot, focusing on the visible UI, key text, current status, "
       "and the likely user action needed. Return only the summary."},
      {"translate", " German ", "Translate the text to  German . Return only the translation."},
      {"translate", "", "Translate the text to . Return only the translation."},
      {"rewrite", "German", kDefault},
      {"write_action_instructions", "", kDefault},
      {"Summarize", "", kDefault},
      {"Translate", "German", kDefault},
      {"summarize ", "", kDefault},
      {"", "", kDefault},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ai::ai_instructions(c.id, c.target), c.text) << '"' << c.id << '"';
  }
}

}  // namespace
