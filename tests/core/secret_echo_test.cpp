// A server that echoes the request's headers into its answer: no command's answer carries the
// stored keys or the hosted session's tokens. Runs only inside the throw-away test desktop, never
// against a user's own keyring.
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/anthropic.hpp"
#include "ai/image_action.hpp"
#include "ai/keyring.hpp"
#include "ai/managed.hpp"
#include "ai/managed_session.hpp"
#include "ai/openai.hpp"
#include "fake_http.hpp"
#include "support.hpp"

namespace {

using Json = nlohmann::json;
using test_support::ScopedEnv;

constexpr const char* kOpenAiKey = "sk-proj-EchoTestKey0123456789abcdefXYZ";
constexpr const char* kAnthropicKey = "sk-ant-api03-EchoTestKey0123456789abcdef";
constexpr const char* kAccessToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJlY2hvIn0.EchoAccessSig0123";
constexpr const char* kRefreshToken = "echo-refresh-token-0123456789";

// How the server puts the headers it received into its answer.
enum class Echo { JsonError, PlainText, BrokenJson };

// The headers on one line (a line feed would end the parser's quote of a broken string).
std::string headers_text(const fake_http::Seen& seen) {
  std::string out;
  for (const auto& [name, value] : seen.headers)
    out += name + ": " + value + "; ";
  return out;
}

Json settings(const std::string& provider, const std::string& base) {
  return {{"provider", provider},
          {"model", "auto"},
          {"translateTo", "English"},
          {"ollamaBaseUrl", base}};
}

TEST(SecretEchoDesktop, NoAnswerCarriesAKeyOrToken) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("TEST_DESKTOP_DIR"))
    GTEST_SKIP() << "needs the test desktop's Secret Service";
  std::mutex mutex;
  Echo echo = Echo::JsonError;
  fake_http::Server server;
  server.answer([&](const fake_http::Seen& seen, httplib::Response& res) {
    std::lock_guard lock(mutex);
    const std::string headers = headers_text(seen);
    res.set_header("Connection", "close");
    switch (echo) {
      case Echo::JsonError:
        res.status = 401;
        res.set_content(Json{{"error", {{"message", "rejected: " + headers}}}}.dump(),
                        "application/json");
        break;
      case Echo::PlainText:
        res.status = 500;
        res.set_content(headers, "text/plain");
        break;
      case Echo::BrokenJson:  // a string that never closes: the parser quotes what it read
        res.status = 200;
        res.set_content("\"" + headers, "application/json");
        break;
    }
  });
  const std::string base = server.url();
  ScopedEnv openai_base(openai::kBaseUrlEnv, base);
  ScopedEnv anthropic_base(anthropic::kBaseUrlEnv, base);
  ScopedEnv service(managed::kBaseUrlEnv, base);
  ScopedEnv anon(managed::kAnonKeyEnv, "anon-key.test");
  ASSERT_TRUE(keyring::set_api_key("openai", kOpenAiKey));
  ASSERT_TRUE(keyring::set_api_key("anthropic", kAnthropicKey));
  ASSERT_TRUE(managed::store_sign_in(Json{
      {"access_token", kAccessToken}, {"refresh_token", kRefreshToken}, {"expires_in", 3600}}));

  struct Call {
    std::string what;
    std::function<test_support::CommandAnswer()> run;
  };
  auto command = [](std::string name, Json args) {
    return [name, args] { return test_support::dispatch_call(name, args); };
  };
  auto image = [&base](const std::string& provider) {
    return [provider, &base] {
      auto pixel = [] { return images::RgbaImage{1, 1, {10, 20, 30, 255}}; };
      models::AiSettings s{provider, "auto", "English", base};
      auto out = ai::run_image_ai_action_impl(ai::live_image_providers({}), pixel, "describe", s,
                                              std::nullopt);
      return test_support::CommandAnswer{true, out.has_value(), out ? out->result : out.error()};
    };
  };
  std::vector<Call> calls;
  for (const char* provider : {"openai", "anthropic", "ollama", "managed"}) {
    Json action{
        {"action", "summarize"}, {"input", "Some text."}, {"settings", settings(provider, base)}};
    calls.push_back({std::string("run_ai_action ") + provider, command("run_ai_action", action)});
    calls.push_back({std::string("image action ") + provider, image(provider)});
    calls.push_back({std::string("test_ai_connection ") + provider,
                     command("test_ai_connection", {{"settings", settings(provider, base)}})});
  }
  calls.push_back({"list_openai_models", command("list_openai_models", Json::object())});
  calls.push_back({"list_ollama_models", command("list_ollama_models", {{"baseUrl", base}})});
  for (const char* provider : {"openai", "managed"})
    calls.push_back({std::string("run_audio_transcription ") + provider,
                     command("run_audio_transcription", {{"audioBase64", "UklGRg=="},
                                                         {"mimeType", "audio/wav"},
                                                         {"settings", settings(provider, base)}})});
  calls.push_back({"generate_action_instructions",
                   command("generate_action_instructions", {{"settings", settings("openai", base)},
                                                            {"actionName", "Tidy"},
                                                            {"actionHint", "Make it neat"}})});
  calls.push_back({"managed_account_status", command("managed_account_status", Json::object())});

  std::size_t echoed = 0;
  for (Echo shape : {Echo::JsonError, Echo::PlainText, Echo::BrokenJson}) {
    {
      std::lock_guard lock(mutex);
      echo = shape;
    }
    for (const Call& call : calls) {
      SCOPED_TRACE(call.what + " / echo " + std::to_string(int(shape)));
      const std::size_t asked = server.seen().size();
      test_support::CommandAnswer answer = call.run();
      ASSERT_TRUE(answer.handled);
      ASSERT_TRUE(answer.ok.has_value()) << "no answer";
      if (server.seen().size() == asked) continue;  // answered without asking the server
      ++echoed;
      for (const char* secret : {kOpenAiKey, kAnthropicKey, kAccessToken, kRefreshToken})
        EXPECT_EQ(answer.text.find(secret), std::string::npos) << answer.text;
    }
  }
  // Every call but the hosted connection test (which has nothing to test) reached the server.
  EXPECT_EQ(echoed, 3 * (calls.size() - 1));

  managed::managed_sign_out_impl();
  EXPECT_TRUE(keyring::delete_api_key("openai"));
  EXPECT_TRUE(keyring::delete_api_key("anthropic"));
}

}  // namespace
