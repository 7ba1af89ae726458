#include "ai/redact.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Redact, KnownSecretsAndBearerCredentialsGoTheWordsStay) {
  const std::string key = "sk-proj-abcdefghij0123456789";
  struct Case {
    std::string text;
    std::string redacted;
  };
  const Case cases[] = {
      {"Incorrect API key provided: " + key + ".", "Incorrect API key provided: [redacted]."},
      {"x-api-key: " + key + "; again " + key, "x-api-key: [redacted]; again [redacted]"},
      {"authorization: bearer eyJhbGciOiJIUzI1NiJ9.e30.sig-_~+/=; next",
       "authorization: bearer [redacted]; next"},
      {"Authorization:\tBearer   0123456789abcdef", "Authorization:\tBearer   [redacted]"},
      // Prose around the word keeps its words: short tokens are not credentials.
      {"use Bearer auth (i.e. Authorization: Bearer YOUR_KEY)",
       "use Bearer auth (i.e. Authorization: Bearer YOUR_KEY)"},
      {"notbearer 0123456789abcdef0123", "notbearer 0123456789abcdef0123"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(redact::secrets(c.text, {"  " + key + "\n", ""}), c.redacted) << c.text;
  // A stored text too short to be a key is not hunted through every message.
  EXPECT_EQ(redact::secrets("the key abc failed", {"abc"}), "the key abc failed");
}

}  // namespace
