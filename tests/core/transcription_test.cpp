/*
 * Checks which backend a transcription request reaches, what it is handed and what comes back. The
 * first test passes in fake backends that record their arguments, so both the answer and the calls
 * made can be compared. The second goes through the command dispatcher with JSON arguments and
 * looks at the text of the answer or error.
 */
#include "ai/transcription.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support.hpp"

namespace {

using Text = std::expected<std::string, std::string>;

struct Sent {
  // Names the fake that was called, not the provider string from the settings.
  std::string provider;
  std::string audio;
  std::string mime_type;
  std::optional<std::string> language;
  bool operator==(const Sent&) const = default;
};

struct Fakes {
  std::vector<Sent> sent;

  // The callbacks hold this, so the Fakes object must outlive the Transcribers made from it.
  ai::Transcribers transcribers() {
    return {[this](const models::AiSettings&, std::string_view audio, std::string_view mime_type,
                   const std::optional<std::string>& language) -> Text {
              // The audio and its type arrive as views, so they are copied to outlast the call.
              sent.push_back({"openai", std::string(audio), std::string(mime_type), language});
              return "Hello from OpenAI";
            },
            [this](std::string_view audio, std::string_view mime_type,
                   const std::optional<std::string>& language) -> Text {
              sent.push_back({"managed", std::string(audio), std::string(mime_type), language});
              return "Hello from the service";
            }};
  }
};

TEST(Transcription, DispatchByProvider) {
  const std::string sample = "This is a sample transcription from a voice note.";
  struct Case {
    const char* provider;
    const char* audio;
    std::optional<std::string> language;
    Text result;
    // Empty means that no backend may be called, which the refused requests rely on.
    std::vector<Sent> sent;
  };
  // UklGRg== is base64 for RIFF: the openai fake receives the four decoded bytes, while the
  // managed one receives the text as given, even when it isn't base64. OpenAI in capitals gets the
  // sample text, because the provider name is matched by case. Lengths 6 and 9 aren't multiples of
  // four, and the line break counts towards the 9.
  const Case cases[] = {
      {"mock", "!!!notbase64", std::nullopt, sample, {}},
      {"", "", std::nullopt, sample, {}},
      {"OpenAI", "UklGRg==", std::nullopt, sample, {}},
      {"openai",
       "UklGRg",
       std::nullopt,
       std::unexpected(std::string("bad audio data: invalid length 6")),
       {}},
      {"openai",
       "UklG\nRg==",
       std::nullopt,
       std::unexpected(std::string("bad audio data: invalid length 9")),
       {}},
      {"openai", "UklGRg==", "nl", "Hello from OpenAI", {{"openai", "RIFF", "audio/wav", "nl"}}},
      {"managed",
       "!!!not decoded=",
       std::nullopt,
       "Hello from the service",
       {{"managed", "!!!not decoded=", "audio/wav", std::nullopt}}},
      {"anthropic",
       "UklGRg==",
       std::nullopt,
       std::unexpected(std::string(
           "Audio transcription isn't available on Anthropic. Use OpenAI or Parvelin Managed AI.")),
       {}},
      {"ollama",
       "UklGRg==",
       std::nullopt,
       std::unexpected(std::string(
           "Audio transcription isn't available on Ollama. Use OpenAI or Parvelin Managed AI.")),
       {}},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so recorded calls don't carry over.
    Fakes fakes;
    EXPECT_EQ(ai::run_audio_transcription_impl(fakes.transcribers(), c.audio, "audio/wav",
                                               {c.provider, "auto", "English"}, c.language),
              c.result)
        << c.provider << " " << c.audio;
    EXPECT_EQ(fakes.sent, c.sent) << c.provider << " " << c.audio;
  }
}

TEST(TranscriptionCommand, DecodesItsArgumentsAndAnswersAString) {
  const nlohmann::json mock = {{"provider", "mock"}, {"model", "auto"}, {"translateTo", "en"}};
  struct Case {
    nlohmann::json args;
    bool ok;
    // On success this is JSON text, so a string answer keeps its quotes; on failure it is the bare
    // error.
    std::string text;
    bool whole = true;  // else the text starts with it
  };
  // A null language and an absent one both pass decoding: the second case gets as far as the
  // provider before it fails. A number doesn't pass, and just the start of that error is compared.
  const Case cases[] = {
      {{{"audioBase64", "x"}, {"mimeType", "audio/wav"}, {"settings", mock}, {"language", nullptr}},
       true,
       R"("This is a sample transcription from a voice note.")"},
      {{{"audioBase64", "UklGRg=="},
        {"mimeType", "audio/wav"},
        {"settings", {{"provider", "managed"}, {"model", ""}, {"translateTo", "en"}}}},
       false,
       // The test build names no hosted service.
       "Parvelin AI isn't available in this build. Choose a provider in Settings → AI."},
      {{{"audioBase64", "x"}, {"settings", mock}},
       false,
       "invalid args `mimeType` for command `run_audio_transcription`: command "
       "run_audio_transcription missing required key mimeType"},
      {{{"audioBase64", "x"}, {"mimeType", "audio/wav"}, {"settings", mock}, {"language", 5}},
       false,
       "invalid args `language` for command `run_audio_transcription`: ",
       false},
  };
  for (const Case& c : cases) {
    auto answer = test_support::dispatch_call("run_audio_transcription", c.args);
    // A bad argument still counts as a handled call: handled stays true and ok turns false.
    EXPECT_TRUE(answer.handled);
    EXPECT_EQ(answer.ok, c.ok) << c.args.dump() << ": " << answer.text;
    if (c.whole)
      EXPECT_EQ(answer.text, c.text);
    else
      EXPECT_TRUE(answer.text.starts_with(c.text)) << answer.text;
  }
}

}  // namespace
