#include "ai/anthropic.hpp"

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "ai/keyring.hpp"
#include "fake_http.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Usage = std::pair<std::int64_t, std::int64_t>;
using Text = std::expected<std::string, std::string>;

constexpr const char* kKey = "sk-ant-secret-7f3a";

// Answers as the Messages API writes them (ids shortened).
constexpr const char* kMessage = R"({"id":"msg_01","type":"message","role":"assistant",
  "model":"claude-sonnet-4-6","content":[{"type":"text","text":" A short summary. "}],
  "stop_reason":"end_turn","stop_sequence":null,
  "usage":{"input_tokens":25,"output_tokens":9,"cache_creation_input_tokens":0}})";
constexpr const char* kThinking = R"({"id":"msg_02","type":"message","role":"assistant",
  "content":[{"type":"thinking","thinking":"Let me see.","signature":"abc"},
    {"type":"text","text":"First."},{"type":"text","text":"  "},{"type":"text","text":"Second."}],
  "stop_reason":"end_turn","usage":{"input_tokens":40,"output_tokens":120}})";
constexpr const char* kCutOffEmpty = R"({"id":"msg_03","type":"message","role":"assistant",
  "content":[],"stop_reason":"max_tokens","usage":{"input_tokens":7,"output_tokens":1024}})";

class Anthropic : public ::testing::Test {
 protected:
  anthropic::Connection connection(std::chrono::milliseconds timeout = 5s) const {
    return {server_.url(), std::string(" \t") + kKey + "\n", timeout};
  }
  std::expected<std::string, std::string> run(std::string_view model = "auto",
                                              std::string_view instruction = "Summarize it.",
                                              std::string_view input = "Some text.") {
    return anthropic::run_text(
        connection(), model, instruction, input,
        [this](std::int64_t in, std::int64_t out) { usage_.emplace_back(in, out); });
  }

  fake_http::Server server_;
  std::vector<Usage> usage_;
};

TEST_F(Anthropic, TextActionSendsTheExactRequest) {
  server_.answer(200, kMessage);
  auto reply = run(" claude-opus-4-8 ", "Make it formal\n\nTarget language: French",
                   "line \"one\"\nzwei \xC3\xBC\t<end>");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, "A short summary.");
  EXPECT_EQ(usage_, (std::vector<Usage>{{25, 9}}));

  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/messages");
  EXPECT_EQ(seen[0].header("x-api-key"), kKey);
  EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "<absent>");
  EXPECT_EQ(seen[0].body, R"({"max_tokens":1024,"messages":[{"content":"line \"one\"\nzwei )"
                          "\xC3\xBC"
                          R"(\t<end>","role":"user"}],"model":"claude-opus-4-8",)"
                          R"("system":"Make it formal\n\nTarget language: French"})");
}

TEST_F(Anthropic, ImageActionPutsTheInstructionAfterTheImage) {
  server_.answer(200, kMessage);
  auto reply = anthropic::run_image(connection(), "gpt-4o", "Describe the picture.",
                                    "iVBORw0KGgo=", "image/png");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/messages");
  EXPECT_EQ(seen[0].header("x-api-key"), kKey);
  EXPECT_EQ(seen[0].body,
            R"({"max_tokens":2048,"messages":[{"content":[{"source":{"data":"iVBORw0KGgo=",)"
            R"("media_type":"image/png","type":"base64"},"type":"image"},)"
            R"({"text":"Describe the picture.","type":"text"}],"role":"user"}],)"
            R"("model":"claude-sonnet-4-6"})");
}

TEST_F(Anthropic, ConnectionProbeSendsAOneTokenPingAndWantsAMessage) {
  struct Case {
    int status;
    const char* body;
    Text result;
  };
  const Case cases[] = {
      {200,
       R"({"id":"msg_04","type":"message","role":"assistant","model":"claude-sonnet-4-6",
           "content":[{"type":"text","text":"Hi"}],"stop_reason":"max_tokens",
           "usage":{"input_tokens":8,"output_tokens":1}})",
       "Anthropic connection OK."},
      {200, R"({"status":"ok"})",
       std::unexpected(std::string("Anthropic returned an unexpected answer: not a message."))},
      {529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       std::unexpected(std::string("Anthropic request failed with HTTP 529 <unknown status code>: "
                                   "Overloaded"))},
  };
  for (const Case& c : cases) {
    server_.answer(c.status, c.body);
    EXPECT_EQ(anthropic::test_connection(connection()), c.result) << c.body;
  }
  server_.answer(200, "<html>portal</html>", "text/html");
  auto portal = anthropic::test_connection(connection());
  ASSERT_FALSE(portal.has_value());
  EXPECT_TRUE(portal.error().starts_with("Anthropic returned invalid JSON: ")) << portal.error();

  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), std::size(cases) + 1);
  for (const fake_http::Seen& s : seen) {
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.path, "/v1/messages");
    EXPECT_EQ(s.header("x-api-key"), kKey);
    EXPECT_EQ(s.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(s.header("content-type"), "application/json");
    EXPECT_EQ(s.body, R"({"max_tokens":1,"messages":[{"content":"ping","role":"user"}],)"
                      R"("model":"claude-sonnet-4-6"})");
  }
}

TEST(AnthropicModel, OnlyClaudeNamesAreSent) {
  const std::pair<const char*, const char*> cases[] = {
      {"auto", "claude-sonnet-4-6"},
      {"", "claude-sonnet-4-6"},
      {" claude-opus-4-8 ", "claude-opus-4-8"},
      {"\xC2\xA0"
       "claude-haiku-4-5-20251001\n",
       "claude-haiku-4-5-20251001"},
      {"gpt-4o", "claude-sonnet-4-6"},
      {"Claude-3", "claude-sonnet-4-6"},
      {"claude", "claude-sonnet-4-6"},
  };
  for (auto [setting, sent] : cases)
    EXPECT_EQ(anthropic::anthropic_model(setting), sent) << setting;
}

TEST(AnthropicResult, JoinsTextBlocksAndNotesTruncation) {
  const std::string note =
      "\n\n[Note: the response was cut off at the length limit and may be incomplete.]";
  const std::string cut = "The response was cut off at the length limit — try shorter input.";
  const std::string none = "Anthropic response did not include output text.";
  struct Case {
    const char* answer;
    std::expected<std::string, std::string> result;
  };
  const Case cases[] = {
      {R"({"content":[{"type":"tool_use","text":"no"},{"type":"text","text":" yes "}]})", "yes"},
      {R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})", "a\nb"},
      {R"({"content":[{"type":"text","text":"a"},{"type":"text","text":" \u3000 "},
           {"type":"Text","text":"c"},{"type":"text","text":7},{"type":"text","text":"b"}]})",
       "a\nb"},
      {R"({"content":[{"type":"text","text":"Hi"}],"stop_reason":"max_tokens"})", "Hi" + note},
      {R"({"content":[{"type":"text","text":"Hi"}],"stop_reason":"stop_sequence"})", "Hi"},
      {R"({"content":[],"stop_reason":"max_tokens"})", std::unexpected(cut)},
      {R"({"content":[{"type":"text","text":" "}],"stop_reason":"end_turn"})",
       std::unexpected(none)},
      {R"({"content":"text"})", std::unexpected(none)},
      {R"([])", std::unexpected(none)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(anthropic::resolve_anthropic_result(Json::parse(c.answer)), c.result) << c.answer;
}

TEST_F(Anthropic, RecordedAnswersAndTheirUsage) {
  struct Case {
    const char* answer;
    std::expected<std::string, std::string> result;
    std::optional<Usage> usage;
  };
  const Case cases[] = {
      {kMessage, "A short summary.", Usage{25, 9}},
      {kThinking, "First.\nSecond.", Usage{40, 120}},
      {kCutOffEmpty,
       std::unexpected(
           std::string("The response was cut off at the length limit — try shorter input.")),
       Usage{7, 1024}},
      {R"({"content":[{"type":"text","text":"x"}]})", "x", std::nullopt},
      {R"({"content":[],"usage":{"input_tokens":3,"output_tokens":4}})",
       std::unexpected(std::string("Anthropic response did not include output text.")),
       Usage{3, 4}},
      {R"({"content":[{"type":"text","text":"x"}],"usage":null})", "x", Usage{0, 0}},
      {R"({"content":[{"type":"text","text":"x"}],
           "usage":{"input_tokens":1.5,"output_tokens":9223372036854775808}})",
       "x", Usage{0, 0}},
  };
  for (const Case& c : cases) {
    usage_.clear();
    server_.answer(200, c.answer);
    EXPECT_EQ(run(), c.result) << c.answer;
    if (c.usage)
      EXPECT_EQ(usage_, (std::vector{*c.usage})) << c.answer;
    else
      EXPECT_TRUE(usage_.empty()) << c.answer;
  }
}

TEST_F(Anthropic, FailureTextsOfErrorAnswers) {
  const std::string prefix = "Anthropic request failed with HTTP ";
  struct Case {
    int status;
    const char* body;
    std::string failure;
  };
  const Case cases[] = {
      {529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       prefix + "529 <unknown status code>: Overloaded"},
      {401,
       R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
       prefix + "401 Unauthorized: invalid x-api-key"},
      {400, R"({"error":{"message":""}})", prefix + "400 Bad Request"},
      {500, "", prefix + "500 Internal Server Error"},
      {502, "  <html>bad gateway</html>\n", prefix + "502 Bad Gateway: <html>bad gateway</html>"},
      {403, R"({"error":"denied"})", prefix + R"(403 Forbidden: {"error":"denied"})"},
      {429, R"({"error":{"message":7}})",
       prefix + R"(429 Too Many Requests: {"error":{"message":7}})"},
  };
  for (const Case& c : cases) {
    server_.answer(c.status, c.body);
    EXPECT_EQ(run(), std::unexpected(c.failure)) << c.status;
  }
  EXPECT_TRUE(usage_.empty());
}

TEST_F(Anthropic, RedirectsAreAnsweredNotFollowed) {
  server_.answer([](const fake_http::Seen& seen, httplib::Response& res) {
    if (seen.path != "/v1/messages") return;
    res.status = 307;
    res.set_header("Location", "/elsewhere");
  });
  EXPECT_EQ(run(), std::unexpected(
                       std::string("Anthropic request failed with HTTP 307 Temporary Redirect")));
  EXPECT_EQ(server_.seen().size(), 1u);
}

TEST_F(Anthropic, TransportFailureTextsNeverShowTheKey) {
  std::vector<std::string> failures;

  server_.answer(200, "<html>portal</html>");
  auto invalid = run();
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().starts_with("Anthropic returned invalid JSON: ")) << invalid.error();
  failures.push_back(invalid.error());

  server_.answer_after_release(200, kMessage);
  auto late = anthropic::run_text(connection(200ms), "auto", "i", "t");
  server_.release();
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().starts_with("Could not reach Anthropic: ")) << late.error();
  EXPECT_NE(late.error().find("timed out"), std::string::npos) << late.error();
  failures.push_back(late.error());

  auto closed = anthropic::run_text(
      {"http://127.0.0.1:" + std::to_string(fake_http::closed_port()), kKey}, "auto", "i", "t");
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().starts_with("Could not reach Anthropic: ")) << closed.error();
  failures.push_back(closed.error());

  fake_http::RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"content\":");
  auto unread = anthropic::run_text({cut.url(), kKey}, "auto", "i", "t");
  ASSERT_FALSE(unread.has_value());
  EXPECT_TRUE(unread.error().starts_with("Could not read Anthropic response: ")) << unread.error();
  failures.push_back(unread.error());

  auto injected = anthropic::run_text({server_.url(), std::string(kKey) + "\r\nX-Injected: 1"},
                                      "auto", "i", "t");
  ASSERT_FALSE(injected.has_value());
  EXPECT_TRUE(injected.error().starts_with("Could not create Anthropic client: "))
      << injected.error();
  failures.push_back(injected.error());

  for (const std::string& failure : failures)
    EXPECT_EQ(failure.find("sk-ant"), std::string::npos) << failure;
  // The answers above came from the server; the refused key never reached it.
  for (const fake_http::Seen& seen : server_.seen())
    EXPECT_EQ(seen.header("X-Injected"), "<absent>");
}

// The live chain: the key from the keyring, the base address from the environment. Runs only
// inside the throw-away test desktop, never against a user's own keyring.
TEST(AnthropicDesktop, StoredKeyAndOverriddenAddressReachTheServer) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("TEST_DESKTOP_DIR"))
    GTEST_SKIP() << "needs the test desktop's Secret Service";
  fake_http::Server server;
  server.answer(200, kMessage);
  ASSERT_EQ(setenv(anthropic::kBaseUrlEnv, (server.url() + "/").c_str(), 1), 0);
  std::vector<Usage> usage;
  ai::Providers live = ai::live_providers(
      [&usage](std::int64_t in, std::int64_t out) { usage.emplace_back(in, out); });
  const models::AiSettings settings{"anthropic", "auto", "French"};

  ASSERT_TRUE(keyring::delete_api_key("anthropic").has_value());
  EXPECT_EQ(
      ai::run_ai_action_impl(live, "summarize", "Hello.", settings, std::nullopt, std::nullopt),
      Text(std::unexpected(
          std::string("anthropic API key is not configured. Add one in Settings → AI."))));
  EXPECT_TRUE(server.seen().empty());

  ASSERT_TRUE(keyring::set_api_key("anthropic", "  sk-ant-desk ").has_value());
  auto reply =
      ai::run_ai_action_impl(live, "summarize", "Hello.", settings, "Be brief.", std::nullopt);
  ASSERT_TRUE(keyring::delete_api_key("anthropic").has_value());
  EXPECT_EQ(reply, Text("A short summary."));
  EXPECT_EQ(usage, (std::vector<Usage>{{25, 9}}));
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/messages");
  EXPECT_EQ(seen[0].header("x-api-key"), "sk-ant-desk");
  EXPECT_EQ(seen[0].body, R"({"max_tokens":1024,"messages":[{"content":"Hello.","role":"user"}],)"
                          R"("model":"claude-sonnet-4-6","system":"Be brief."})");
}

}  // namespace
