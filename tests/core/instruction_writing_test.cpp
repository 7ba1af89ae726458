#include "ai/instruction_writing.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/keyring.hpp"
#include "ai/openai.hpp"
#include "base/state.hpp"
#include "fake_http.hpp"
#include "support.hpp"

namespace {

using Text = std::expected<std::string, std::string>;
using Usage = std::pair<std::int64_t, std::int64_t>;

constexpr const char* kRequest =
    "Action name: Tidy\nAction purpose: Clean up notes\n\nWrite concise system instructions for "
    "this clipboard action. The action receives clipboard text and must return only "
    "clipboard-ready output.";
constexpr const char* kInstruction =
    "Write concise, practical system instructions for a clipboard AI action. Return only the "
    "instruction text.";

struct Sent {
  std::string provider;
  std::string instruction;
  std::string input;
  bool operator==(const Sent&) const = default;
};

// Direct fakes that record what they are sent, report 5/9 tokens and answer `answer`.
struct Fakes {
  std::vector<Sent> sent;
  std::vector<Usage> usage;
  Text answer = "You tidy notes.";

  ai::Providers providers() {
    ai::Providers p;
    p.openai = direct("openai");
    p.anthropic = direct("anthropic");
    p.ollama = direct("ollama");
    p.managed = [this](std::string_view, std::string_view, std::string_view) -> Text {
      sent.push_back({"managed", "", ""});
      return answer;
    };
    p.record_usage = [this](std::int64_t in, std::int64_t out) { usage.emplace_back(in, out); };
    return p;
  }
  ai::DirectCall direct(std::string name) {
    return [this, name](const models::AiSettings&, std::string_view instruction,
                        std::string_view input, const ai::UsageSink& on_usage) -> Text {
      sent.push_back({name, std::string(instruction), std::string(input)});
      if (on_usage) on_usage(5, 9);
      return answer;
    };
  }
};

// Puts the interface language back for the next test in the same process.
class InstructionWriting : public ::testing::Test {
 protected:
  void TearDown() override { state::CURRENT_LOCALE.set(""); }
};

TEST_F(InstructionWriting, ProvidersWithoutAClientGetTheTemplate) {
  const std::string expected =
      "You are the Tidy action in Tolmar Parvelin.\n\nPurpose: Clean up notes\n\nProcess the "
      "user's clipboard text as a standalone request. Preserve the user's intent unless the "
      "action explicitly asks you to transform it. Return only the final clipboard-ready output. "
      "Do not include explanations, prefaces, markdown fences, or commentary unless they are "
      "part of the requested output.";
  for (const char* provider : {"mock", "managed", "OpenAI", ""}) {
    Fakes fakes;
    EXPECT_EQ(ai::generate_action_instructions_impl(fakes.providers(), {provider, "auto", "de"},
                                                    "Tidy", "Clean up notes"),
              Text(expected))
        << provider;
    EXPECT_TRUE(fakes.sent.empty()) << provider;
    EXPECT_TRUE(fakes.usage.empty()) << provider;
  }
}

TEST_F(InstructionWriting, OnlyDutchGetsALanguageSentence) {
  const std::string dutch = std::string(kInstruction) + " Write the instructions in Dutch.";
  const std::pair<const char*, bool> cases[] = {
      {"nl", true}, {"nl-BE", true}, {"nl_NL", true},  {"NL", true},     {"de", false},
      {"", false},  {"nld", false},  {"en-NL", false}, {"fr-nl", false},
  };
  for (auto [locale, is_dutch] : cases)
    EXPECT_EQ(ai::instruction_writing_instruction(locale), is_dutch ? dutch : kInstruction)
        << locale;
}

TEST_F(InstructionWriting, DirectProvidersAreAskedAndCounted) {
  state::CURRENT_LOCALE.set("nl-BE");
  const std::string dutch = std::string(kInstruction) + " Write the instructions in Dutch.";
  for (const char* provider : {"openai", "anthropic", "ollama"}) {
    Fakes fakes;
    EXPECT_EQ(ai::generate_action_instructions_impl(fakes.providers(), {provider, "auto", "de"},
                                                    "Tidy", "Clean up notes"),
              Text("You tidy notes."));
    EXPECT_EQ(fakes.sent, (std::vector<Sent>{{provider, dutch, kRequest}}));
    EXPECT_EQ(fakes.usage, (std::vector<Usage>{{5, 9}}));
  }
  Fakes failing;
  failing.answer = std::unexpected(std::string("Ollama isn't running at x — start Ollama."));
  EXPECT_EQ(ai::generate_action_instructions_impl(failing.providers(), {"ollama", "", ""}, "Tidy",
                                                  "Clean up notes"),
            failing.answer);
}

// The command with the live OpenAI client, the stored key and the overridden address. Runs only
// inside the throw-away test desktop, never against a user's own keyring.
TEST(InstructionWritingDesktop, TheCommandAsksOpenAiInTheInterfaceLanguage) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("TEST_DESKTOP_DIR"))
    GTEST_SKIP() << "needs the test desktop's Secret Service";
  fake_http::Server server;
  server.answer(200, R"({"output_text":" You tidy notes. "})");
  test_support::ScopedEnv base(openai::kBaseUrlEnv, server.url());
  const nlohmann::json args = {
      {"settings", {{"provider", "openai"}, {"model", "auto"}, {"translateTo", "German"}}},
      {"actionName", "Tidy"},
      {"actionHint", "Clean up notes"}};

  ASSERT_EQ(test_support::dispatch_call("set_locale", {{"locale", "nl-BE"}}).ok, true);
  ASSERT_TRUE(keyring::delete_api_key("openai").has_value());
  auto missing = test_support::dispatch_call("generate_action_instructions", args);
  EXPECT_EQ(missing.ok, false);
  EXPECT_EQ(missing.text, "openai API key is not configured. Add one in Settings → AI.");
  EXPECT_TRUE(server.seen().empty());

  ASSERT_TRUE(keyring::set_api_key("openai", "sk-write").has_value());
  auto written = test_support::dispatch_call("generate_action_instructions", args);
  ASSERT_TRUE(keyring::delete_api_key("openai").has_value());
  state::CURRENT_LOCALE.set("");
  EXPECT_EQ(written.ok, true) << written.text;
  EXPECT_EQ(written.text, R"("You tidy notes.")");
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/responses");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-write");
  EXPECT_EQ(seen[0].body,
            R"({"input":"Action name: Tidy\nAction purpose: Clean up notes\n\nWrite concise )"
            R"(system instructions for this clipboard action. The action receives clipboard )"
            R"(text and must return only clipboard-ready output.","instructions":"Write )"
            R"(concise, practical system instructions for a clipboard AI action. Return only )"
            R"(the instruction text. Write the instructions in Dutch.","max_output_tokens":700,)"
            R"("model":"gpt-4o-mini"})");
}

}  // namespace
