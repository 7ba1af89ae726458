#include "ai/connection_probe.hpp"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/anthropic.hpp"
#include "ai/keyring.hpp"
#include "ai/openai.hpp"
#include "fake_http.hpp"
#include "support.hpp"

namespace {

using Json = nlohmann::json;

Json settings(const std::string& provider, const std::string& model = "auto") {
  return Json{{"provider", provider}, {"model", model}, {"translateTo", "English"}};
}

struct Answer {
  bool ok = false;
  std::string text;
};

Answer probe(const Json& args) {
  auto answer = test_support::dispatch_call("test_ai_connection", args);
  EXPECT_TRUE(answer.handled);
  if (!answer.ok) return {false, "timed out"};
  return {*answer.ok, answer.text};
}

TEST(ConnectionProbeCommand, AnswersByProviderName) {
  fake_http::Server ollama;
  ollama.answer(200, R"({"models":[]})");
  Json at_fake = settings("ollama");
  at_fake["ollamaBaseUrl"] = ollama.url() + "/";
  const std::string closed = "http://127.0.0.1:" + std::to_string(fake_http::closed_port());
  Json at_closed = settings("ollama");
  at_closed["ollamaBaseUrl"] = closed;
  struct Case {
    Json args;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {{{"settings", settings("mock")}},
       true,
       R"("Mock provider OK. No network connection required.")"},
      {{{"settings", settings("managed")}},
       true,
       R"("managed connection testing is not implemented yet.")"},
      {{{"settings", settings("OpenAI")}},
       true,
       R"("OpenAI connection testing is not implemented yet.")"},
      {{{"settings", at_fake}},
       true,
       "\"Ollama is running, but no models are installed. Pull one with `ollama pull "
       "llama3.2`.\""},
      {{{"settings", at_closed}},
       false,
       "Ollama isn't running at " + closed + " — start Ollama and try again."},
      {Json::object(), false,
       "invalid args `settings` for command `test_ai_connection`: command test_ai_connection "
       "missing required key settings"},
  };
  for (const Case& c : cases) {
    Answer a = probe(c.args);
    EXPECT_EQ(a.ok, c.ok) << c.args.dump() << ": " << a.text;
    EXPECT_EQ(a.text, c.text) << c.args.dump();
  }
  ASSERT_EQ(ollama.seen().size(), 1u);
  EXPECT_EQ(ollama.seen()[0].path, "/api/tags");
}

// The stored keys and the overridden addresses. Runs only inside the throw-away test desktop,
// never against a user's own keyring.
TEST(ConnectionProbeDesktop, KeyedProvidersUseTheStoredKey) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("TEST_DESKTOP_DIR"))
    GTEST_SKIP() << "needs the test desktop's Secret Service";
  fake_http::Server server;
  server.answer([](const fake_http::Seen& seen, httplib::Response& res) {
    res.status = 200;
    if (seen.path == "/v1/models")
      res.set_content(R"({"object":"list","data":[{"id":"gpt-4o"},{"id":"o3-mini"}]})",
                      "application/json");
    else
      res.set_content(R"({"type":"message","content":[{"type":"text","text":"Hi"}]})",
                      "application/json");
  });
  test_support::ScopedEnv openai_base(openai::kBaseUrlEnv, server.url());
  test_support::ScopedEnv anthropic_base(anthropic::kBaseUrlEnv, server.url());

  ASSERT_TRUE(keyring::delete_api_key("openai").has_value());
  EXPECT_EQ(probe({{"settings", settings("openai")}}).text,
            "openai API key is not configured. Add one in Settings → AI.");
  EXPECT_TRUE(server.seen().empty());

  ASSERT_TRUE(keyring::set_api_key("openai", " sk-probe ").has_value());
  ASSERT_TRUE(keyring::set_api_key("anthropic", "sk-ant-probe").has_value());
  Answer openai = probe({{"settings", settings("openai")}});
  // The model setting names a model the account may not use: the probe does not send it.
  Answer anthropic = probe({{"settings", settings("anthropic", "gpt-4o")}});
  ASSERT_TRUE(keyring::delete_api_key("openai").has_value());
  ASSERT_TRUE(keyring::delete_api_key("anthropic").has_value());

  EXPECT_TRUE(openai.ok) << openai.text;
  EXPECT_EQ(openai.text, R"("OpenAI connection OK. 2 models available.")");
  EXPECT_TRUE(anthropic.ok) << anthropic.text;
  EXPECT_EQ(anthropic.text, R"("Anthropic connection OK.")");
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/v1/models");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-probe");
  EXPECT_EQ(seen[1].path, "/v1/messages");
  EXPECT_EQ(seen[1].header("x-api-key"), "sk-ant-probe");
  EXPECT_EQ(seen[1].body, R"({"max_tokens":1,"messages":[{"content":"ping","role":"user"}],)"
                          R"("model":"claude-sonnet-4-6"})");
}

}  // namespace
