#include "ai/image_action.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/anthropic.hpp"
#include "ai/instructions.hpp"
#include "ai/keyring.hpp"
#include "ai/openai.hpp"
#include "fake_http.hpp"
#include "support.hpp"

namespace {

using Json = nlohmann::json;
using Result = std::expected<ai::ImageActionResult, std::string>;
using Text = std::expected<std::string, std::string>;
using test_support::png_header_only;
using test_support::random_image;
using test_support::strict_png_decode;
using test_support::unbase64;

struct Sent {
  std::string provider;
  std::string action;  // hosted only
  std::string instruction;
  std::string image;       // data URL (direct) or Base64 (hosted)
  std::string media_type;  // hosted only
};

// Fake providers that record what they are sent, report 3/4 tokens and answer `answer`.
struct Fakes {
  std::vector<Sent> sent;
  std::vector<std::pair<std::int64_t, std::int64_t>> usage;
  Text answer = "A cat on a sofa.";

  ai::ImageProviders providers() {
    ai::ImageProviders p;
    p.openai = direct("openai");
    p.anthropic = direct("anthropic");
    p.ollama = direct("ollama");
    p.managed = [this](std::string_view action, std::string_view instruction,
                       std::string_view base64, std::string_view media_type) -> Text {
      sent.push_back({"managed", std::string(action), std::string(instruction), std::string(base64),
                      std::string(media_type)});
      return answer;
    };
    p.record_usage = [this](std::int64_t in, std::int64_t out) { usage.emplace_back(in, out); };
    return p;
  }
  ai::DirectImageCall direct(std::string name) {
    return [this, name](const models::AiSettings&, std::string_view instruction,
                        std::string_view data_url, const ai::UsageSink& on_usage) -> Text {
      sent.push_back({name, "", std::string(instruction), std::string(data_url), ""});
      if (on_usage) on_usage(3, 4);
      return answer;
    };
  }
};

ai::ImageSource source(std::optional<images::RgbaImage> image) {
  return [image] { return image; };
}

models::AiSettings settings(std::string provider) {
  return {std::move(provider), "auto", " French "};
}

// The size of the PNG inside a data URL, read by an independent strict decoder.
images::Size png_size(const std::string& data_url) {
  EXPECT_TRUE(data_url.starts_with("data:image/png;base64,")) << data_url.substr(0, 40);
  auto png = strict_png_decode(unbase64(data_url.substr(22)));
  EXPECT_TRUE(png.has_value()) << png.error();
  return png ? images::Size{png->width, png->height} : images::Size{};
}

TEST(ImageAction, TheLongerSideIsScaledTo2048AndTheSentImageComesBack) {
  const std::pair<images::Size, images::Size> cases[] = {
      {{4000, 1000}, {2048, 512}},  {{1000, 1000}, {1000, 1000}}, {{2048, 1024}, {2048, 1024}},
      {{2049, 2049}, {2048, 2048}}, {{10000, 1}, {2048, 1}},      {{700, 3000}, {478, 2048}},
  };
  for (auto [from, to] : cases) {
    Fakes fakes;
    Result out = ai::run_image_ai_action_impl(
        fakes.providers(), source(random_image(from.width, from.height, true, 1)), "describe_image",
        settings("openai"), std::nullopt);
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_EQ(fakes.sent.size(), 1u);
    EXPECT_EQ(png_size(fakes.sent[0].image), to) << from.width << "x" << from.height;
    EXPECT_EQ(out->thumbnail_data_url, fakes.sent[0].image);
    EXPECT_EQ(out->result, "A cat on a sofa.");
  }
}

TEST(ImageAction, ProvidersGetTheImageAndTheResolvedInstruction) {
  const std::string built_in = ai::ai_instructions("describe_image", " French ");
  struct Case {
    const char* provider;
    std::optional<std::string> instruction;
    std::string sent_instruction;
  };
  const Case cases[] = {
      {"openai", "Read the text aloud.", "Read the text aloud."},
      {"anthropic", std::nullopt, built_in},
      {"ollama", " \t\u3000", built_in},
      {"managed", " ", built_in},
      {"managed", " List the colours ", " List the colours "},
  };
  const images::RgbaImage image = random_image(8, 6, false, 2);
  for (const Case& c : cases) {
    Fakes fakes;
    Result out = ai::run_image_ai_action_impl(fakes.providers(), source(image), "describe_image",
                                              settings(c.provider), c.instruction);
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_EQ(fakes.sent.size(), 1u) << c.provider;
    const Sent& s = fakes.sent[0];
    EXPECT_EQ(s.provider, c.provider);
    EXPECT_EQ(s.instruction, c.sent_instruction) << c.provider;
    if (std::string(c.provider) == "managed") {
      EXPECT_EQ(s.action, "describe_image");
      EXPECT_EQ(s.media_type, "image/png");
      EXPECT_EQ("data:image/png;base64," + s.image, out->thumbnail_data_url);
      EXPECT_TRUE(fakes.usage.empty());
    } else {
      EXPECT_EQ(s.image, out->thumbnail_data_url);
      EXPECT_EQ(fakes.usage, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 4}}));
    }
    EXPECT_EQ(png_size(out->thumbnail_data_url), (images::Size{8, 6}));
  }

  // A caller's instruction for "translate" gets no target-language line on an image.
  Fakes fakes;
  ASSERT_TRUE(ai::run_image_ai_action_impl(fakes.providers(), source(image), "translate",
                                           settings("openai"), "Make it formal")
                  .has_value());
  EXPECT_EQ(fakes.sent.at(0).instruction, "Make it formal");
}

TEST(ImageAction, RefusalsWithoutARequest) {
  const images::RgbaImage image = random_image(4, 4, true, 3);
  struct Case {
    const char* provider;
    bool has_image;
    std::string error;
  };
  const Case cases[] = {
      {"mock", true, "Image actions aren't supported on the mock provider."},
      {"Ollama", true, "Image actions aren't supported on the Ollama provider."},
      {"", true, "Image actions aren't supported on the  provider."},
      {"openai", false, "No image on the clipboard."},
      {"mock", false, "No image on the clipboard."},
  };
  for (const Case& c : cases) {
    Fakes fakes;
    Result out = ai::run_image_ai_action_impl(
        fakes.providers(), source(c.has_image ? std::optional(image) : std::nullopt),
        "extract_text", settings(c.provider), std::nullopt);
    EXPECT_EQ(out, Result(std::unexpected(c.error))) << c.provider;
    EXPECT_TRUE(fakes.sent.empty()) << c.provider;
  }
}

TEST(ImageAction, ErrorsSayingTheModelTakesNoImagesAreReplaced) {
  const std::string refusal =
      "This model can't process images. Choose an image-capable model in Settings → AI.";
  struct Case {
    const char* provider;
    const char* error;
    bool replaced;
  };
  const Case cases[] = {
      {"openai",
       "OpenAI request failed with HTTP 400 Bad Request: Vision is not supported for this model",
       true},
      {"anthropic", "Anthropic request failed with HTTP 400 Bad Request: image input unsupported",
       true},
      {"openai", "OpenAI request failed with HTTP 400 Bad Request: modality not supported", true},
      {"openai", "OpenAI request failed with HTTP 400 Bad Request: unsupported parameter", false},
      {"anthropic", "Anthropic request failed with HTTP 400 Bad Request: image too large", false},
      {"ollama", "IMAGE input: SUPPORT missing", true},
      {"ollama", "Ollama request failed with HTTP 500 Internal Server Error: unsupported", true},
      {"ollama", "Ollama isn't running at http://localhost:11434 — start Ollama and try again.",
       false},
      {"managed", "Vision is not supported for this model", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ai::image_refusal(c.provider, c.error), c.replaced ? refusal : c.error)
        << c.provider << ": " << c.error;
    Fakes fakes;
    fakes.answer = std::unexpected(std::string(c.error));
    Result out =
        ai::run_image_ai_action_impl(fakes.providers(), source(random_image(2, 2, true, 4)),
                                     "extract_text", settings(c.provider), std::nullopt);
    EXPECT_EQ(out, Result(std::unexpected(c.replaced ? refusal : std::string(c.error))));
  }
}

TEST(ImageAction, AnImageOverTheProvidersLimitIsSentSmaller) {
  // Noise barely compresses: 2048x1400 RGB is about 11.5 MB of Base64, over Anthropic's 5 MB.
  const images::RgbaImage noise = random_image(2048, 1400, true, 5);
  Fakes fakes;
  Result to_anthropic = ai::run_image_ai_action_impl(fakes.providers(), source(noise),
                                                     "extract_text", settings("anthropic"), "x");
  Result to_openai = ai::run_image_ai_action_impl(fakes.providers(), source(noise), "extract_text",
                                                  settings("openai"), "x");
  ASSERT_TRUE(to_anthropic.has_value()) << to_anthropic.error();
  ASSERT_TRUE(to_openai.has_value()) << to_openai.error();

  const std::string& smaller = to_anthropic->thumbnail_data_url;
  EXPECT_LE(smaller.size() - 22, 5u * 1024 * 1024);
  images::Size size = png_size(smaller);
  EXPECT_LT(size.width, 2048u);
  EXPECT_GT(size.width, 1000u);  // reduced about as much as needed, not to a thumbnail
  EXPECT_NEAR(double(size.width) / size.height, 2048.0 / 1400.0, 0.01);
  EXPECT_EQ(png_size(to_openai->thumbnail_data_url), (images::Size{2048, 1400}));
}

// --- the command, on the clipboard of the test desktop

bool has_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

TEST(ImageActionCommand, ReadsTheClipboardAndSendsItToOllama) {
  if (!has_display()) GTEST_SKIP() << "needs an X display";
  test_support::ClipboardLock lock;
  fake_http::Server ollama;
  ollama.answer(200, R"({"message":{"role":"assistant","content":"Two lines of text."},)"
                     R"("prompt_eval_count":700,"eval_count":9})");
  const Json args = {{"action", "extract_text"},
                     {"settings",
                      {{"provider", "ollama"},
                       {"model", "llava"},
                       {"translateTo", "English"},
                       {"ollamaBaseUrl", ollama.url()}}},
                     {"instruction", nullptr}};
  namespace pb = platform::pasteboard;

  ASSERT_TRUE(test_support::xclip_in(pb::Selection::Clipboard, "image/png",
                                     test_support::png_of(random_image(4000, 1000, true, 6))));
  auto answer = test_support::dispatch_call("run_image_ai_action", args);
  ASSERT_EQ(answer.ok, true) << answer.text;
  Json out = Json::parse(answer.text);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.begin().key(), "result");  // the keys in their declared order
  EXPECT_EQ(out["result"], "Two lines of text.");
  auto seen = ollama.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/chat");
  Json body = Json::parse(seen[0].body);
  const std::string sent = body["messages"][1]["images"][0];
  EXPECT_EQ(out["thumbnailDataUrl"], "data:image/png;base64," + sent);
  EXPECT_EQ(png_size(out["thumbnailDataUrl"]), (images::Size{2048, 512}));
  EXPECT_EQ(body["messages"][0]["content"], ai::ai_instructions("extract_text", "English"));

  // Text only, and a header declaring more pixels than a decode may allocate: no image, and
  // nothing is sent.
  for (auto [target, bytes] : {std::pair<std::string, std::string>{"", "just text"},
                               {"image/png", png_header_only(60000, 60000)}}) {
    ASSERT_TRUE(test_support::xclip_in(pb::Selection::Clipboard, target, bytes));
    auto refused = test_support::dispatch_call("run_image_ai_action", args);
    EXPECT_EQ(refused.ok, false);
    EXPECT_EQ(refused.text, "No image on the clipboard.") << target;
  }
  EXPECT_EQ(ollama.seen().size(), 1u);
}

// The keyed providers' live chain: stored keys, overridden addresses. Runs only inside the
// throw-away test desktop, never against a user's own keyring.
TEST(ImageActionDesktop, KeyedProvidersReceiveTheirImageForms) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("TEST_DESKTOP_DIR"))
    GTEST_SKIP() << "needs the test desktop's Secret Service";
  fake_http::Server server;
  server.answer([](const fake_http::Seen& seen, httplib::Response& res) {
    if (seen.path == "/v1/messages") {
      res.status = 200;
      res.set_content(R"({"type":"message","content":[{"type":"text","text":"From Claude."}]})",
                      "application/json");
    } else {
      res.status = 400;
      res.set_content(R"({"error":{"message":"Vision is not supported for this model"}})",
                      "application/json");
    }
  });
  test_support::ScopedEnv openai_base(openai::kBaseUrlEnv, server.url());
  test_support::ScopedEnv anthropic_base(anthropic::kBaseUrlEnv, server.url());
  ASSERT_TRUE(keyring::set_api_key("openai", "sk-img").has_value());
  ASSERT_TRUE(keyring::set_api_key("anthropic", "sk-ant-img").has_value());
  const ai::ImageProviders live = ai::live_image_providers({});
  const images::RgbaImage image = random_image(3, 2, true, 7);

  // The image palette sends no instruction: the built-in one goes after the image.
  Result described = ai::run_image_ai_action_impl(live, source(image), "describe_image",
                                                  settings("anthropic"), std::nullopt);
  Result refused = ai::run_image_ai_action_impl(live, source(image), "describe_image",
                                                settings("openai"), "Describe it.");
  ASSERT_TRUE(keyring::delete_api_key("openai").has_value());
  ASSERT_TRUE(keyring::delete_api_key("anthropic").has_value());

  ASSERT_TRUE(described.has_value()) << described.error();
  EXPECT_EQ(described->result, "From Claude.");
  EXPECT_EQ(refused, Result(std::unexpected(std::string(
                         "This model can't process images. Choose an image-capable model in "
                         "Settings → AI."))));
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  Json claude = Json::parse(seen[0].body);
  EXPECT_EQ(claude["messages"][0]["content"][0]["source"],
            (Json{{"data", described->thumbnail_data_url.substr(22)},
                  {"media_type", "image/png"},
                  {"type", "base64"}}));
  EXPECT_EQ(claude["messages"][0]["content"][1]["text"],
            ai::ai_instructions("describe_image", " French "));
  EXPECT_EQ(seen[1].path, "/v1/responses");
  // Both were sent the same picture, each in its own form.
  EXPECT_EQ(Json::parse(seen[1].body)["input"][0]["content"][1]["image_url"],
            described->thumbnail_data_url);
}

}  // namespace
