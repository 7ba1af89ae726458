/*
 * Drives the Ollama client against an in-process fake HTTP server and pins the exact request
 * bytes, results and failure texts, while the helpers for URLs, model choice and list parsing are
 * tested directly. A server test scripts an answer, calls the client through the fixture, then
 * inspects what the server recorded and what the usage callback collected. Both records grow over
 * a test, so loops that compare usage clear it first, and request counts cover every call made so
 * far. An "auto" or blank model costs an extra tags request before the chat; a named model goes
 * straight to the chat.
 */
#include "ai/ollama.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_http.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Usage = std::pair<std::int64_t, std::int64_t>;
using Text = std::expected<std::string, std::string>;

// Answers as an Ollama server writes them (digests and timings shortened).
constexpr const char* kTags = R"({"models":[
  {"name":"llama3.2:latest","model":"llama3.2:latest","size":2019393189,"digest":"a80c4f17"},
  {"model":"nameless:latest"},{"name":""},{"name":7},"mistral",
  {"name":"llava:latest","model":"llava:latest","details":{"families":["llama","clip"]}}]})";
// The padded content shows that replies are trimmed, and 26 and 290 are the counts expected in the
// usage callback.
constexpr const char* kChat = R"({"model":"llama3.2:latest","created_at":"2026-12-17T10:00:00Z",
  "message":{"role":"assistant","content":"  A short summary.\n"},"done_reason":"stop",
  "done":true,"total_duration":4883583458,"prompt_eval_count":26,"eval_count":290})";

class Ollama : public ::testing::Test {
 protected:
  // The fields are filled by position, with the fake server's URL last. Tests that need another
  // address or model change the returned copy.
  models::AiSettings settings(std::string model = "auto") const {
    return {"ollama", std::move(model), "French", server_.url()};
  }
  // The instruction is fixed, so request bodies differ only by input and model. Each usage report
  // is appended to usage_, which lets a test detect a missing or doubled report.
  Text text(const models::AiSettings& s, std::string_view input = "Some text.",
            std::chrono::milliseconds timeout = 5s) {
    return ollama::run_text(
        s, "Summarize it.", input,
        [this](std::int64_t in, std::int64_t out) { usage_.emplace_back(in, out); }, timeout);
  }
  // The picture is passed as bare base64 with no data: prefix, the same form that is expected in
  // the request's images array.
  Text image(const models::AiSettings& s) {
    return ollama::run_image(
        s, "Describe the picture.",
        "iVBORw0KGgo=", [this](std::int64_t in, std::int64_t out) { usage_.emplace_back(in, out); },
        5s);
  }
  // Answers the tags request with `tags` and the chat with `chat`.
  void answer(std::string tags, int chat_status, std::string chat) {
    // Captures by value because the server runs this handler after answer() has returned, when the
    // parameters no longer exist.
    server_.answer([=](const fake_http::Seen& seen, httplib::Response& res) {
      if (seen.path == "/api/tags") {
        res.status = 200;
        res.set_content(tags, "application/json");
      } else {
        res.status = chat_status;
        res.set_content(chat, "application/json");
      }
    });
  }

  // GoogleTest builds a new fixture for each test, so the request log starts empty each time, but
  // it survives repeated answer() calls within one test.
  fake_http::Server server_;
  std::vector<Usage> usage_;
};

TEST(OllamaBaseUrl, Normalises) {
  const std::string local = ollama::default_ollama_base_url();
  EXPECT_EQ(local, "http://localhost:11434");
  const std::pair<const char*, std::string> cases[] = {
      {"  http://10.0.0.2:11434//  ", "http://10.0.0.2:11434"},
      {"", local},
      {" \t", local},
      {"///", local},
      {" / ", local},
      {"http://host:1/api/", "http://host:1/api"},
      {"http://host:1/ \t/", "http://host:1/ \t"},
      {"https://ollama.example.org", "https://ollama.example.org"},
  };
  for (const auto& [given, used] : cases)
    EXPECT_EQ(ollama::normalize_ollama_base_url(given), used) << given;
}

TEST(OllamaModel, SettingElseFirstInstalled) {
  // The setting is trimmed before it is compared with lowercase "auto", so " auto\n" falls back to
  // the first installed model while "Auto" counts as a model name. The result is empty only when
  // the fallback is needed and nothing is installed.
  const std::optional<std::string> first = "llama3.2:latest";
  EXPECT_EQ(ollama::ollama_model(" qwen2.5 ", first), "qwen2.5");
  EXPECT_EQ(ollama::ollama_model("Auto", std::nullopt), "Auto");
  EXPECT_EQ(ollama::ollama_model("auto", first), first);
  EXPECT_EQ(ollama::ollama_model(" auto\n", first), first);
  EXPECT_EQ(ollama::ollama_model("", first), first);
  EXPECT_EQ(ollama::ollama_model("auto", std::nullopt), std::nullopt);
}

TEST_F(Ollama, ModelListKeepsTheServersOrder) {
  server_.answer(200, kTags);
  // The padded URL with extra slashes shows that listing normalises its argument itself; callers
  // may pass the raw setting.
  auto names = ollama::list_ollama_models_impl("  " + server_.url() + "//  ", 5s);
  ASSERT_TRUE(names.has_value()) << names.error();
  // Of the six entries in kTags, three have a string "name", and an empty string is one of them.
  // The entry with only "model", the numeric name and the bare string are skipped without failing
  // the whole list.
  EXPECT_EQ(*names, (std::vector<std::string>{"llama3.2:latest", "", "llava:latest"}));
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/api/tags");
  EXPECT_EQ(seen[0].header("Authorization"), "<absent>");

  // A missing or wrongly shaped list parses as empty, not as an error. Names are neither sorted
  // nor deduplicated, which matters because "auto" takes the first one.
  const std::pair<const char*, std::vector<std::string>> shapes[] = {
      {R"({"models":[]})", {}},
      {R"({})", {}},
      {R"({"models":{"name":"x"}})", {}},
      {R"([{"name":"x"}])", {}},
      {R"({"models":[{"name":"b"},{"name":"a"},{"name":"b"}]})", {"b", "a", "b"}},
  };
  for (const auto& [tags, expected] : shapes)
    EXPECT_EQ(ollama::parse_ollama_models(Json::parse(tags)), expected) << tags;
}

TEST_F(Ollama, AutoAsksForTheModelsThenChatsWithTheFirst) {
  answer(kTags, 200, kChat);
  // Quotes, a line break and a two-byte character in the input exercise the JSON escaping that is
  // checked below.
  ASSERT_EQ(text(settings("auto"), "line \"one\"\nzwei \xC3\xBC"), Text("A short summary."));
  ASSERT_EQ(image(settings("")), Text("A short summary."));

  auto seen = server_.seen();
  // Two actions with two requests each: the list is fetched again for the second action, not
  // remembered from the first.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method + " " + seen[0].path, "GET /api/tags");
  EXPECT_EQ(seen[1].method + " " + seen[1].path, "POST /api/chat");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].header("Authorization"), "<absent>");
  // Bodies are compared as text, which works because nlohmann::json writes object keys in sorted
  // order. The UTF-8 bytes sit in an ordinary literal, since a raw string would not interpret the
  // \x escapes.
  EXPECT_EQ(seen[1].body, R"({"messages":[{"content":"Summarize it.","role":"system"},)"
                          R"({"content":"line \"one\"\nzwei )"
                          "\xC3\xBC"
                          R"(","role":"user"}],"model":"llama3.2:latest","stream":false})");
  EXPECT_EQ(seen[2].method + " " + seen[2].path, "GET /api/tags");
  // For a picture the instruction travels in the system message, and the user message has empty
  // content beside its images array.
  EXPECT_EQ(seen[3].body, R"({"messages":[{"content":"Describe the picture.","role":"system"},)"
                          R"({"content":"","images":["iVBORw0KGgo="],"role":"user"}],)"
                          R"("model":"llama3.2:latest","stream":false})");
}

TEST_F(Ollama, ANamedModelIsSentTrimmedWithoutAskingForTheList) {
  answer(kTags, 200, kChat);
  auto s = settings(" qwen2.5 ");
  s.ollama_base_url = " " + server_.url() + "/ ";
  // The usage callback is left empty here although kChat carries token counts, so reporting has to
  // cope with having no receiver.
  ASSERT_EQ(ollama::run_text(s, " ", "x", {}, 5s), Text("A short summary."));
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/chat");
  // A blank instruction sends no system message.
  EXPECT_EQ(seen[0].body,
            R"({"messages":[{"content":"x","role":"user"}],"model":"qwen2.5","stream":false})");
}

TEST_F(Ollama, NoInstalledModels) {
  // The chat answer would succeed, so the failure can only come from the empty list. The hint
  // differs by action: pictures need a vision model.
  answer(R"({"models":[]})", 200, kChat);
  EXPECT_EQ(text(settings()),
            Text(std::unexpected(
                std::string("No Ollama models found. Pull one with `ollama pull llama3.2`."))));
  EXPECT_EQ(image(settings()),
            Text(std::unexpected(std::string(
                "No Ollama models found. Pull a vision model with `ollama pull llava`."))));
  // The list's own failure is the action's.
  server_.answer(500, R"({"error":"disk full"})");
  EXPECT_EQ(
      text(settings()),
      Text(std::unexpected(std::string("Ollama request failed with HTTP 500 Internal Server Error: "
                                       "disk full"))));
  // Neither an empty list nor a failed one may lead to a chat request.
  for (const fake_http::Seen& seen : server_.seen())
    EXPECT_EQ(seen.path, "/api/tags");
  EXPECT_TRUE(usage_.empty());
}

TEST_F(Ollama, EveryJsonAnswerCountsAsARequest) {
  const std::string none = "Ollama response did not include output text.";
  struct Case {
    const char* chat;
    Text result;
    Usage usage;
  };
  // Counts that are missing, fractional or strings are reported as 0, so 1.5 and "3" give {0, 0}.
  // Blank or non-string content is a failure, yet its usage is still reported.
  const Case cases[] = {
      {kChat, "A short summary.", {26, 290}},
      {R"({"message":{"role":"assistant","content":"ok"},"done":true})", "ok", {0, 0}},
      {R"({"message":{"content":"  "},"prompt_eval_count":5,"eval_count":0})",
       std::unexpected(none),
       {5, 0}},
      {R"({"message":{"content":7},"prompt_eval_count":1.5,"eval_count":"3"})",
       std::unexpected(none),
       {0, 0}},
      {R"({"response":"generate-style"})", std::unexpected(none), {0, 0}},
      {R"(["not an object"])", std::unexpected(none), {0, 0}},
  };
  for (const Case& c : cases) {
    usage_.clear();
    answer(kTags, 200, c.chat);
    EXPECT_EQ(text(settings("llama3.2")), c.result) << c.chat;
    // Comparing with a one-element vector also proves that the callback ran exactly once per
    // answer.
    EXPECT_EQ(usage_, (std::vector{c.usage})) << c.chat;
  }
}

TEST_F(Ollama, FailureTextsOfErrorAnswers) {
  const std::string prefix = "Ollama request failed with HTTP ";
  struct Case {
    int status;
    const char* body;
    std::string failure;
  };
  // The detail after the status is a non-empty "error" string if there is one. An empty "error" or
  // an empty body adds nothing, plain text is trimmed and used, and an "error" of another type
  // leaves the whole body as the detail.
  const Case cases[] = {
      {404, R"({"error":"model \"x\" not found, try pulling it first"})",
       prefix + "404 Not Found: model \"x\" not found, try pulling it first"},
      {400, R"({"error":""})", prefix + "400 Bad Request"},
      {500, "", prefix + "500 Internal Server Error"},
      {502, " bad gateway \n", prefix + "502 Bad Gateway: bad gateway"},
      {400, R"({"error":{"message":"nested"}})",
       prefix + R"(400 Bad Request: {"error":{"message":"nested"}})"},
      {301, "", prefix + "301 Moved Permanently"},
  };
  for (const Case& c : cases) {
    server_.answer(c.status, c.body);
    EXPECT_EQ(text(settings("x")), Text(std::unexpected(c.failure))) << c.status;
  }
  EXPECT_TRUE(usage_.empty());

  server_.answer(200, "<html>not ollama</html>");
  auto invalid = text(settings("x"));
  ASSERT_FALSE(invalid.has_value());
  // Only the start is compared because the rest is the JSON parser's own message.
  EXPECT_TRUE(invalid.error().starts_with("Ollama returned invalid JSON: ")) << invalid.error();
  EXPECT_TRUE(usage_.empty());
}

TEST_F(Ollama, RedirectsAreAnsweredNotFollowed) {
  server_.answer([](const fake_http::Seen& seen, httplib::Response& res) {
    if (seen.path != "/api/tags") return;
    res.status = 302;
    res.set_header("Location", "file:///etc/passwd");
  });
  EXPECT_EQ(ollama::list_ollama_models_impl(server_.url(), 5s),
            (std::expected<std::vector<std::string>, std::string>(
                std::unexpected(std::string("Ollama request failed with HTTP 302 Found")))));
  // A second entry would mean that the Location header had been followed.
  EXPECT_EQ(server_.seen().size(), 1u);
}

TEST_F(Ollama, ConnectionProbeCountsTheInstalledModels) {
  struct Case {
    int status;
    const char* body;
    Text result;
  };
  // The count of 3 follows the same rule as the model list, empty name included. An answer without
  // a "models" array is a failure here, although parse_ollama_models turns the same answer into an
  // empty list.
  const Case cases[] = {
      {200, kTags, "Ollama connection OK. 3 model(s) installed."},
      {200, R"({"models":[]})",
       "Ollama is running, but no models are installed. Pull one with `ollama pull llama3.2`."},
      {200, R"({"status":"ok"})",
       std::unexpected(std::string("Ollama returned an unexpected answer: no `models` list."))},
      {500, R"({"error":"out of memory"})",
       std::unexpected(
           std::string("Ollama request failed with HTTP 500 Internal Server Error: out of "
                       "memory"))},
  };
  for (const Case& c : cases) {
    server_.answer(c.status, c.body);
    EXPECT_EQ(ollama::test_connection(" " + server_.url() + "// ", 5s), c.result) << c.body;
  }
  server_.answer(200, "Ollama is running", "text/plain");
  auto plain = ollama::test_connection(server_.url(), 5s);
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(plain.error().starts_with("Ollama returned invalid JSON: ")) << plain.error();

  for (const fake_http::Seen& seen : server_.seen()) {
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/api/tags");
  }
  // The log holds one request per table row plus the plain-text one: 4 + 1 = 5.
  EXPECT_EQ(server_.seen().size(), std::size(cases) + 1);

  const std::string closed = "http://127.0.0.1:" + std::to_string(fake_http::closed_port());
  // The message shows the normalised address, so the slash added to the URL is gone.
  EXPECT_EQ(ollama::test_connection(closed + "/", 5s),
            Text(std::unexpected("Ollama isn't running at " + closed +
                                 " — start Ollama and try again.")));
}

TEST_F(Ollama, UnreachableServersReadAsNotRunning) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(fake_http::closed_port());
  auto not_running = [](const std::string& base) {
    return Text(
        std::unexpected("Ollama isn't running at " + base + " — start Ollama and try again."));
  };
  auto s = settings("auto");
  s.ollama_base_url = closed + "/";
  // With "auto" the failure arises while fetching the list; the named model below fails in the
  // chat request itself. Both must read the same.
  EXPECT_EQ(text(s), not_running(closed));
  s.model = "llama3.2";
  EXPECT_EQ(image(s), not_running(closed));
  // Only http and https are spoken, whatever the setting names.
  for (const char* base : {"file:///etc/passwd", "dict://127.0.0.1:11434"}) {
    s.ollama_base_url = base;
    EXPECT_EQ(text(s), not_running(base)) << base;
  }
  // Nothing listens on the local default while the tests run.
  EXPECT_EQ(ollama::list_ollama_models_impl("  ", 5s).error(),
            "Ollama isn't running at http://localhost:11434 — start Ollama and try again.");

  server_.answer_after_release(200, kChat);
  // The answer is held back beyond the 200 ms limit, and a timeout gets the same text as a refused
  // connection.
  EXPECT_EQ(text(settings("llama3.2"), "x", 200ms), not_running(server_.url()));
  server_.release();
  EXPECT_TRUE(usage_.empty());

  // The header promises 500 bytes but only 11 follow. The server was reached, so this must read as
  // a broken response and not as "isn't running".
  fake_http::RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"message\":");
  s.ollama_base_url = cut.url();
  auto unread = text(s);
  ASSERT_FALSE(unread.has_value());
  EXPECT_TRUE(unread.error().starts_with("Could not read Ollama response: ")) << unread.error();
}

}  // namespace
