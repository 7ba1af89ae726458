#include "ai/http.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_http.hpp"

namespace {

using namespace std::chrono_literals;

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
  return -1;
}

// Starts a new peak: VmHWM drops to the resident size now.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

TEST(HttpBaseUrl, AcceptsHttpsOrHttpToLoopbackOnly) {
  struct Case {
    const char* url;
    std::optional<std::string> accepted;
  };
  const Case cases[] = {
      {"https://api.example.com", "https://api.example.com"},
      {"https://gateway.example.com/openai/", "https://gateway.example.com/openai"},
      {"HTTPS://api.example.com:8443", "HTTPS://api.example.com:8443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.200.3.4/", "http://127.200.3.4"},
      {"http://localhost:9", "http://localhost:9"},
      {"http://LocalHost", "http://LocalHost"},
      {"http://[::1]:8080//", "http://[::1]:8080"},
      {"http://api.example.com", std::nullopt},
      {"http://128.0.0.1", std::nullopt},
      {"http://10.0.0.1:8080", std::nullopt},
      {"http://127.0.0.1.example.com", std::nullopt},
      {"http://localhost.example.com", std::nullopt},
      {"http://127.0.0.1@example.com", std::nullopt},
      {"http://example.com#@127.0.0.1", std::nullopt},
      {"https://user:secret@example.com", std::nullopt},
      {"http://0127.0.0.1", std::nullopt},
      {"http://127.1", std::nullopt},
      {"http://[::2]:80", std::nullopt},
      {"http://localhost:", std::nullopt},
      {"http://localhost:80x", std::nullopt},
      {"https://example.com/?a=1", std::nullopt},
      {"https://exa mple.com", std::nullopt},
      {"https://example.com/\r\nX: y", std::nullopt},
      {"ftp://127.0.0.1", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"https://", std::nullopt},
      {"127.0.0.1:8080", std::nullopt},
      {"garbage", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(http::acceptable_base_url(c.url), c.accepted) << c.url;
}

TEST(HttpBaseUrl, ReadsTheOverrideAndIgnoresABadOneWithOneLine) {
  const char* var = "PARVELIN_HTTP_TEST_BASE_URL";
  ::unsetenv(var);
  EXPECT_EQ(http::base_url(var, "https://default.example"), "https://default.example");

  ::setenv(var, "http://127.0.0.1:4321/", 1);
  EXPECT_EQ(http::base_url(var, "https://default.example"), "http://127.0.0.1:4321");

  ::setenv(var, "http://attacker.example/with-secret-path", 1);
  testing::internal::CaptureStderr();
  std::string url = http::base_url(var, "https://default.example");
  std::string said = testing::internal::GetCapturedStderr();
  ::unsetenv(var);
  EXPECT_EQ(url, "https://default.example");
  EXPECT_EQ(said,
            "PARVELIN_HTTP_TEST_BASE_URL ignored: only https, or http to a loopback address, is "
            "accepted\n");
}

TEST(HttpStatus, UsesOurOwnReasonPhrases) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {302, "302 Found"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {413, "413 Content Too Large"},
      {418, "418 <unknown status code>"},
      {425, "425 Too Early"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {502, "502 Bad Gateway"},
      {529, "529 <unknown status code>"},
  };
  for (auto [code, text] : cases)
    EXPECT_EQ(http::status_text(code), text);
}

TEST(HttpSend, PostsTheBodyAndHeadersExactlyWithoutExpectContinue) {
  fake_http::Server server;
  server.answer([](const fake_http::Seen&, httplib::Response& res) {
    res.status = 201;
    res.set_header("X-Answer", "yes");
    res.set_content("made", "text/plain");
  });
  std::string big(3 << 20, 'x');  // large enough for libcurl to ask for 100-continue
  auto start = std::chrono::steady_clock::now();
  auto response = http::send(
      {.method = "POST",
       .url = server.url() + "/upload",
       .headers = {{"Content-Type", "application/octet-stream"}, {"Authorization", "Bearer k"}},
       .body = big});
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "made");
  EXPECT_EQ(http::header(*response, "x-answer"), "yes");
  EXPECT_LT(elapsed, 900ms);  // no one-second wait for "100 Continue"

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/upload");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer k");
  EXPECT_EQ(seen[0].header("Expect"), "<absent>");
  EXPECT_TRUE(seen[0].body == big);
}

TEST(HttpSend, SendsMultipartPartsInOrderWithNamesAndTypes) {
  fake_http::Server server;
  server.answer(200, "{}");
  auto response = http::send(
      {.method = "POST",
       .url = server.url() + "/form",
       .form = {{"file", std::string("RIFF\0data", 9), "audio.wav", "audio/webm;codecs=opus"},
                {"model", "whisper-1"},
                {"response_format", "json"}}});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].header("Content-Type").starts_with("multipart/form-data; boundary="));
  const auto& parts = seen[0].parts;
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].filename, "audio.wav");
  EXPECT_EQ(parts[0].content_type, "audio/webm;codecs=opus");
  EXPECT_EQ(parts[0].content, std::string("RIFF\0data", 9));
  EXPECT_EQ(parts[1].name, "model");
  EXPECT_EQ(parts[1].content, "whisper-1");
  EXPECT_EQ(parts[1].filename, "");
  EXPECT_EQ(parts[2].name, "response_format");
  EXPECT_EQ(parts[2].content, "json");
}

TEST(HttpSend, RefusesInjectedHeadersAndPartTypesBeforeSending) {
  fake_http::Server server;
  server.answer(200, "{}");
  auto header = http::send(
      {.url = server.url() + "/", .headers = {{"Authorization", "Bearer k\r\nX-Injected: 1"}}});
  ASSERT_FALSE(header.has_value());
  EXPECT_EQ(header.error().stage, http::Stage::Setup);

  auto part = http::send({.method = "POST",
                          .url = server.url() + "/",
                          .form = {{"file", "x", "audio.webm", "audio/webm\r\nX-Injected: 1"}}});
  ASSERT_FALSE(part.has_value());
  EXPECT_EQ(part.error().stage, http::Stage::Part);

  auto no_type = http::send(
      {.method = "POST", .url = server.url() + "/", .form = {{"file", "x", "a.bin", "webm"}}});
  ASSERT_FALSE(no_type.has_value());
  EXPECT_EQ(no_type.error().stage, http::Stage::Part);
  EXPECT_TRUE(server.seen().empty());
}

TEST(HttpSend, ConcurrentRequestsEachGetTheirOwnAnswer) {
  fake_http::Server server;
  server.answer([](const fake_http::Seen& seen, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    res.set_content("echo " + seen.body, "text/plain");
  });
  std::vector<std::string> answers(20);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = http::send(
          {.method = "POST", .url = server.url() + "/echo", .body = "body " + std::to_string(i)});
      answers[i] = r ? r->body : "failed: " + r.error().message;
    });
  }
  for (auto& t : threads)
    t.join();
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(answers[i], "echo body " + std::to_string(i));
}

TEST(HttpSend, DoesNotFollowRedirects) {
  fake_http::Server server;
  server.answer([](const fake_http::Seen& seen, httplib::Response& res) {
    if (seen.path == "/from") {
      res.status = 307;
      res.set_header("Location", "/to");
    } else {
      res.status = 200;
    }
  });
  auto response = http::send({.method = "POST", .url = server.url() + "/from", .body = "{}"});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 307);
  EXPECT_EQ(http::header(*response, "Location"), "/to");
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/from");
}

TEST(HttpSend, BodilessRequestsCarryNoBodyHeaders) {
  fake_http::Server server;
  server.answer(204, "");
  struct Case {
    http::Request request;
    std::string method;
  };
  const Case cases[] = {
      {{.method = "OPTIONS", .url = server.url() + "/f"}, "OPTIONS"},
      // An empty value takes out the form type libcurl would add to a POST.
      {{.method = "POST", .url = server.url() + "/f", .headers = {{"Content-Type", ""}}}, "POST"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(http::send(c.request)) << c.method;
  }
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(cases[i].method);
    EXPECT_EQ(seen[i].method, cases[i].method);
    EXPECT_EQ(seen[i].header("Content-Type"), "<absent>");
    EXPECT_EQ(seen[i].body, "");
  }
  EXPECT_EQ(seen[0].header("Content-Length"), "<absent>");
}

TEST(HttpSend, TellsSendReadAndTimeoutFailuresApart) {
  // Nothing listens.
  auto refused =
      http::send({.url = "http://127.0.0.1:" + std::to_string(fake_http::closed_port())});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stage, http::Stage::Send);
  EXPECT_TRUE(refused.error().no_connection);

  // Connected, then closed without an answer.
  fake_http::RawServer hangup("");
  auto dropped = http::send({.url = hangup.url() + "/"});
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().stage, http::Stage::Send);
  EXPECT_FALSE(dropped.error().no_connection);

  // The head arrived, the body was cut short.
  fake_http::RawServer cut(
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Type: application/json\r\n\r\n{\"a\"");
  auto short_body = http::send({.url = cut.url() + "/"});
  ASSERT_FALSE(short_body.has_value());
  EXPECT_EQ(short_body.error().stage, http::Stage::Read);
  EXPECT_FALSE(short_body.error().no_connection);

  // No answer within the time-out.
  fake_http::Server slow;
  slow.answer_after_release(200, "{}");
  auto start = std::chrono::steady_clock::now();
  auto late = http::send({.url = slow.url() + "/", .timeout = 150ms});
  auto elapsed = std::chrono::steady_clock::now() - start;
  slow.release();
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().stage, http::Stage::Send);
  EXPECT_NE(late.error().message.find("timed out"), std::string::npos) << late.error().message;
  EXPECT_FALSE(late.error().no_connection);
  EXPECT_LT(elapsed, 2s);

  // Only http and https.
  auto other = http::send({.url = "ftp://127.0.0.1/"});
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().stage, http::Stage::Send);
}

TEST(HttpSend, ABodyOverItsCapEndsTheRequestAndItsMemoryGoesBack) {
  constexpr std::size_t kCap = 8u << 20;
  fake_http::Server endless;
  endless.answer_endless(200);
  fake_http::Server sized;
  struct Case {
    const char* what;
    fake_http::Server& server;
    std::size_t size;  // announced; 0: the endless body
    bool refused;
  };
  const Case cases[] = {
      {"an endless body", endless, 0, true},
      {"100 MB announced", sized, 100'000'000, true},
      {"one byte over", sized, kCap + 1, true},
      {"exactly the cap", sized, kCap, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.size) c.server.answer_sized(200, c.size);
    const long before = status_kib("VmRSS");
    reset_peak();
    auto start = std::chrono::steady_clock::now();
    auto sent = http::send({.url = c.server.url() + "/", .timeout = 20s, .max_body = kCap});
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, 15s);  // stopped at the cap, long before the time-out
    ASSERT_EQ(!sent.has_value(), c.refused);
    if (c.refused) {
      EXPECT_EQ(sent.error().stage, http::Stage::Read);
      EXPECT_TRUE(sent.error().too_large);
      EXPECT_EQ(sent.error().message, "the answer is larger than 8 MiB");
    } else {
      EXPECT_EQ(sent->body.size(), kCap);
    }
    // At most the cap, twice over while the buffer grows, and libcurl's buffers at the peak; after
    // a refusal the process is back near where it was.
    EXPECT_LT(status_kib("VmHWM") - before, 40 * 1024);
    if (c.refused) {
      EXPECT_LT(status_kib("VmRSS") - before, 6 * 1024);
    }
  }
  // A request without a cap of its own keeps the default.
  auto plain = http::send({.url = endless.url() + "/", .timeout = 20s});
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().message, "the answer is larger than 1 MiB");
}

}  // namespace
