// Hostile peers from the providers' side: an answer that never ends stops at the cap of its call
// with the provider's name and leaves the process's memory where it was.
#include <chrono>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/anthropic.hpp"
#include "ai/keyring.hpp"
#include "ai/managed.hpp"
#include "ai/managed_account.hpp"
#include "ai/ollama.hpp"
#include "ai/openai.hpp"
#include "fake_http.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ScopedEnv;

long status_kib(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
  return -1;
}

// The failure text of a call, or "<success>".
template <class T>
std::string failure_of(const std::expected<T, std::string>& outcome) {
  return outcome ? std::string("<success>") : outcome.error();
}

TEST(BoundedAnswers, AnEndlessAnswerStopsAtTheCallsCapNamingTheProvider) {
  fake_http::Server server;
  server.answer_endless(200);
  const openai::Connection openai_at{server.url(), "sk-test", 30s};
  const anthropic::Connection anthropic_at{server.url(), "sk-ant-test", 30s};
  ScopedEnv service(managed::kBaseUrlEnv, server.url());
  ScopedEnv anon(managed::kAnonKeyEnv, "anon-key.test");
  models::AiSettings ollama_settings{"ollama", "llama3.2", "English", server.url()};

  struct Case {
    const char* call;
    std::function<std::string()> run;
    const char* text;
  };
  const Case cases[] = {
      {"OpenAI model list", [&] { return failure_of(openai::list_models(openai_at)); },
       "Could not read OpenAI response: the answer is larger than 4 MiB"},
      {"OpenAI connection test", [&] { return failure_of(openai::test_connection(openai_at)); },
       "Could not read OpenAI response: the answer is larger than 4 MiB"},
      {"OpenAI text action",
       [&] { return failure_of(openai::run_text(openai_at, "auto", "Summarize.", "Text.")); },
       "Could not read OpenAI response: the answer is larger than 8 MiB"},
      {"OpenAI transcription",
       [&] { return failure_of(openai::transcribe(openai_at, "auto", "RIFF", "audio/wav", {})); },
       "Could not read OpenAI response: the answer is larger than 4 MiB"},
      {"Anthropic text action",
       [&] { return failure_of(anthropic::run_text(anthropic_at, "auto", "Summarize.", "Text.")); },
       "Could not read Anthropic response: the answer is larger than 8 MiB"},
      {"Ollama model list",
       [&] { return failure_of(ollama::list_ollama_models_impl(server.url(), 30s)); },
       "Could not read Ollama response: the answer is larger than 4 MiB"},
      {"Ollama text action",
       [&] {
         return failure_of(ollama::run_text(ollama_settings, "Summarize.", "Text.", {}, 30s));
       },
       "Could not read Ollama response: the answer is larger than 8 MiB"},
      {"hosted sign-in code",
       [&] { return failure_of(managed::managed_request_code_impl("a@example.com")); },
       "Could not read Parvelin AI response: the answer is larger than 1 MiB"},
      {"hosted configuration",
       [&] { return failure_of(managed::managed_enabled_providers_impl()); },
       "Could not read Parvelin AI response: the answer is larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const long before = status_kib("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // a new peak
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.run(), c.text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // long before the time-out
    EXPECT_LT(status_kib("VmHWM") - before, 40 * 1024);
    EXPECT_LT(status_kib("VmRSS") - before, 6 * 1024);
  }
}

// The model lists through their commands: a 2xx body that is not JSON is a failure, never an
// empty list. Uses the test desktop's keyring for the OpenAI key.
TEST(BoundedAnswersDesktop, ModelListsRefuseABodyThatIsNotJson) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("TEST_DESKTOP_DIR"))
    GTEST_SKIP() << "needs the test desktop's Secret Service";
  fake_http::Server server;
  ScopedEnv openai_base(openai::kBaseUrlEnv, server.url());
  ASSERT_TRUE(keyring::set_api_key("openai", "sk-test"));
  const std::string bodies[] = {"<html><body>Sign in to the network</body></html>",
                                "",
                                "not json",
                                R"({"data":[{"id":"gpt-4o"})",
                                "\xff\xfe{}",
                                "[] trailing"};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    server.answer(200, body, "text/html");
    auto openai_list = test_support::dispatch_call("list_openai_models", nlohmann::json::object());
    ASSERT_EQ(openai_list.ok, std::optional<bool>(false)) << openai_list.text;
    EXPECT_TRUE(openai_list.text.starts_with("OpenAI returned invalid JSON: ")) << openai_list.text;
    auto ollama_list =
        test_support::dispatch_call("list_ollama_models", {{"baseUrl", server.url()}});
    ASSERT_EQ(ollama_list.ok, std::optional<bool>(false)) << ollama_list.text;
    EXPECT_TRUE(ollama_list.text.starts_with("Ollama returned invalid JSON: ")) << ollama_list.text;
  }
  EXPECT_TRUE(keyring::delete_api_key("openai"));
}

}  // namespace
