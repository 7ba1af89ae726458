/*
 * Drives the OpenAI client against an in-process fake HTTP server and pins the requests, extracted
 * text, usage reports and failure messages for text, image, model-list, probe and transcription
 * calls. A server test scripts an answer, makes the call, then reads the recorded requests. The
 * pure helpers for model choice, result extraction, file extensions and model filtering are tested
 * without a server. Raw servers supply what the scripted one is not used for: an unusual reason
 * phrase and a body that stops early. Requests accumulate over a test, so later checks count from
 * the start or from a saved size.
 */
#include "ai/openai.hpp"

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

// Answers as the Responses API writes them (ids and timestamps shortened).
constexpr const char* kCompleted = R"({"id":"resp_1","object":"response","created_at":1741476542,
  "status":"completed","error":null,"incomplete_details":null,"model":"gpt-4o-mini-2024-07-18",
  "output":[{"type":"message","id":"msg_1","status":"completed","role":"assistant",
    "content":[{"type":"output_text","text":"A short summary.","annotations":[]}]}],
  "usage":{"input_tokens":36,"input_tokens_details":{"cached_tokens":0},"output_tokens":87,
    "output_tokens_details":{"reasoning_tokens":0},"total_tokens":123}})";
// The text is split over two parts, one of them padded, behind a reasoning item without content.
// It must come out as "First line.\nSecond line.", each part trimmed and joined by a line break.
constexpr const char* kReasoning = R"({"id":"resp_2","object":"response","status":"completed",
  "incomplete_details":null,"model":"o4-mini",
  "output":[{"type":"reasoning","id":"rs_2","summary":[]},
    {"type":"message","id":"msg_2","role":"assistant","content":[
      {"type":"output_text","text":" First line. ","annotations":[]},
      {"type":"output_text","text":"Second line.","annotations":[]}]}],
  "usage":{"input_tokens":12,"output_tokens":300,"total_tokens":312}})";
// All 700 output tokens went to reasoning, so there is no text to return, but the tokens were
// still spent and must be reported.
constexpr const char* kCutOffWhileThinking = R"({"id":"resp_3","object":"response",
  "status":"incomplete","incomplete_details":{"reason":"max_output_tokens"},"model":"o4-mini",
  "output":[{"type":"reasoning","id":"rs_3","summary":[]}],
  "usage":{"input_tokens":20,"output_tokens":700,"total_tokens":720}})";

class OpenAi : public ::testing::Test {
 protected:
  // The key is padded with spaces and a tab on purpose: the Authorization checks expect "Bearer
  // sk-test", so the client has to trim it.
  openai::Connection connection(std::chrono::milliseconds timeout = 5s) const {
    return {server_.url(), "  sk-test\t ", timeout};
  }
  // One text action; the usage sink's calls are collected in `usage_`.
  std::expected<openai::Reply, std::string> run(std::string_view model = "auto",
                                                std::string_view instruction = "Summarize it.",
                                                std::string_view input = "Some text.") {
    // The defaults let a test that only cares about the answer call run() bare. Reports append to
    // usage_, so loops clear it before each call.
    return openai::run_text(
        connection(), model, instruction, input,
        [this](std::int64_t in, std::int64_t out) { usage_.emplace_back(in, out); });
  }

  fake_http::Server server_;
  std::vector<std::pair<std::int64_t, std::int64_t>> usage_;
};

TEST_F(OpenAi, TextActionSendsTheExactRequest) {
  server_.answer(200, kCompleted);
  // The spaces around the model name are deliberate: they reach the request unchanged, although
  // the API key is trimmed.
  auto reply = run(" gpt-4o ", "Make it formal\n\nTarget language: French",
                   "line \"one\"\nzwei \xC3\xBC\t<end>");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->text, "A short summary.");
  EXPECT_EQ(reply->input_tokens, 36);
  EXPECT_EQ(reply->output_tokens, 87);

  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/responses");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // The keys appear in sorted order because nlohmann::json stores objects that way, which makes a
  // byte comparison possible. Text actions are capped at 700 output tokens and image actions at
  // 2048.
  EXPECT_EQ(seen[0].body, R"({"input":"line \"one\"\nzwei )"
                          "\xC3\xBC"
                          R"(\t<end>","instructions":"Make it formal\n\nTarget language: French",)"
                          R"("max_output_tokens":700,"model":" gpt-4o "})");
}

TEST_F(OpenAi, ImageActionSendsTheExactRequest) {
  server_.answer(200, kCompleted);
  // The empty model setting resolves to the default, and the picture is handed over as a complete
  // data: URL, unlike the bare base64 that the Ollama client takes.
  auto reply = openai::run_image(
      connection(), "", "Describe the picture.", "data:image/png;base64,iVBORw0KGgo=",
      [this](std::int64_t in, std::int64_t out) { usage_.emplace_back(in, out); });
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->text, "A short summary.");
  EXPECT_EQ(usage_, (std::vector<std::pair<std::int64_t, std::int64_t>>{{36, 87}}));

  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/responses");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // The instruction is sent twice, once as "instructions" and once as the text part that
  // accompanies the picture in the user message.
  EXPECT_EQ(seen[0].body,
            R"({"input":[{"content":[{"text":"Describe the picture.","type":"input_text"},)"
            R"({"image_url":"data:image/png;base64,iVBORw0KGgo=","type":"input_image"}],)"
            R"("role":"user"}],"instructions":"Describe the picture.","max_output_tokens":2048,)"
            R"("model":"gpt-4o-mini"})");
}

TEST_F(OpenAi, InvalidUtf8InTheInputIsReplacedNotAFailure) {
  server_.answer(200, kCompleted);
  // The literal is split after \xFF because "b" is a hex digit and would otherwise become part of
  // the escape.
  ASSERT_TRUE(run("auto", "i",
                  "a\xFF"
                  "b")
                  .has_value());
  // The invalid byte becomes U+FFFD, encoded as EF BF BD, and the characters around it survive.
  // Without replacement, nlohmann::json's default dump would throw on such input.
  EXPECT_EQ(server_.seen().at(0).body,
            "{\"input\":\"a\xEF\xBF\xBD"
            "b\",\"instructions\":\"i\",\"max_output_tokens\":700,\"model\":\"gpt-4o-mini\"}");
}

TEST(OpenAiModel, ResolvesAutoAndBlankOnly) {
  // Only the exact text "auto" or a blank setting gives the default, and a non-breaking space (C2
  // A0) counts as blank. Anything else is passed on untouched, so " auto" and "Auto" are sent as
  // model names, whereas ollama_model trims first.
  const std::pair<const char*, const char*> cases[] = {
      {"auto", "gpt-4o-mini"},  {"", "gpt-4o-mini"},
      {"   ", "gpt-4o-mini"},   {"\xC2\xA0\n", "gpt-4o-mini"},
      {" gpt-4o ", " gpt-4o "}, {"gpt-4.1", "gpt-4.1"},
      {" auto", " auto"},       {"Auto", "Auto"},
  };
  for (auto [setting, sent] : cases)
    EXPECT_EQ(openai::openai_model(setting), sent) << setting;
}

TEST(OpenAiResult, ExtractsTrimmedTextAndNotesTruncation) {
  const std::string note =
      "\n\n[Note: the response was cut off at the length limit and may be incomplete.]";
  // Guards the expected text itself: 77 bytes including the two leading line breaks, so an
  // accidental edit of the literal shows up here first.
  ASSERT_EQ(note.size(), 77u);
  const std::string cut =
      "The response was cut off at the length limit — try shorter input or a "
      "non-reasoning model.";
  const std::string none = "OpenAI response did not include output text.";
  struct Case {
    const char* answer;
    std::expected<std::string, std::string> result;
  };
  // A non-blank "output_text" wins; otherwise the text parts in "output" are trimmed, blank ones
  // dropped and the rest joined by line breaks, so "a", " ", "b" gives "a\nb". Item types are not
  // consulted, and malformed items are skipped. Reaching max_output_tokens appends the note when
  // there is text and selects the cut-off error when there is none; content_filter adds nothing.
  const Case cases[] = {
      {R"({"output_text":"  Hello  "})", "Hello"},
      {R"({"output_text":"","output":[{"content":[{"text":"a"},{"text":" "},{"text":"b"}]}]})",
       "a\nb"},
      {R"({"output_text":" ","output":[{"type":"x","content":[{"type":"y","text":" p "}]},
           {"content":"not a list"},{"content":[{"text":7},{"text":"q"}]}]})",
       "p\nq"},
      {R"({"output_text":"Hi","incomplete_details":{"reason":"max_output_tokens"}})", "Hi" + note},
      {R"({"output_text":"Hi","incomplete_details":{"reason":"content_filter"}})", "Hi"},
      {R"({"output":[],"incomplete_details":{"reason":"max_output_tokens"}})",
       std::unexpected(cut)},
      {R"({"output_text":"  ","output":[{"content":[{"text":"\u3000"}]}]})", std::unexpected(none)},
      {R"({"output_text":5})", std::unexpected(none)},
      {R"([])", std::unexpected(none)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(openai::resolve_openai_result(Json::parse(c.answer)), c.result) << c.answer;
}

TEST_F(OpenAi, RecordedAnswerShapes) {
  struct Case {
    const char* answer;
    std::expected<std::string, std::string> result;
    std::pair<std::int64_t, std::int64_t> usage;
  };
  const Case cases[] = {
      {kCompleted, "A short summary.", {36, 87}},
      {kReasoning, "First line.\nSecond line.", {12, 300}},
      {kCutOffWhileThinking,
       std::unexpected(std::string("The response was cut off at the length limit — try shorter "
                                   "input or a non-reasoning model.")),
       {20, 700}},
  };
  for (const Case& c : cases) {
    usage_.clear();
    server_.answer(200, c.answer);
    auto reply = run();
    // Stops the test if one side holds a value and the other an error, because the branches below
    // read the same alternative from both.
    ASSERT_EQ(reply.has_value(), c.result.has_value()) << c.answer;
    if (reply)
      EXPECT_EQ(reply->text, *c.result);
    else
      EXPECT_EQ(reply.error(), c.result.error());
    // Counted whether or not the answer had text.
    EXPECT_EQ(usage_, (std::vector{c.usage}));
  }
}

TEST_F(OpenAi, UsageIsReportedOnlyWhenTheAnswerHasIt) {
  struct Case {
    const char* answer;
    // Empty means that the callback must not run at all, which is different from a report of
    // zeros.
    std::optional<std::pair<std::int64_t, std::int64_t>> usage;
  };
  // A missing "usage" key gives no report, while an explicit null reports {0, 0}. Only integers
  // that fit 64 signed bits count: 12.0 is a float, 9223372036854775808 is one too large and "5"
  // is a string, so each becomes 0, while 9223372036854775807 is kept.
  const Case cases[] = {
      {R"({"output_text":"x","usage":{"input_tokens":10,"output_tokens":20}})",
       std::pair<std::int64_t, std::int64_t>{10, 20}},
      {R"({"output_text":"x"})", std::nullopt},
      {R"({"output_text":"x","usage":null})", std::pair<std::int64_t, std::int64_t>{0, 0}},
      {R"({"output_text":"x","usage":{"input_tokens":12.0,"output_tokens":9223372036854775808}})",
       std::pair<std::int64_t, std::int64_t>{0, 0}},
      {R"({"output_text":"x","usage":{"input_tokens":9223372036854775807,"output_tokens":"5"}})",
       std::pair<std::int64_t, std::int64_t>{9223372036854775807, 0}},
  };
  for (const Case& c : cases) {
    usage_.clear();
    server_.answer(200, c.answer);
    auto reply = run();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    if (c.usage)
      EXPECT_EQ(usage_, (std::vector{*c.usage})) << c.answer;
    else
      EXPECT_TRUE(usage_.empty()) << c.answer;
  }
}

TEST_F(OpenAi, FailureTextsOfErrorAnswers) {
  const std::string prefix = "OpenAI request failed with HTTP ";
  struct Case {
    int status;
    const char* body;
    std::string failure;
  };
  // The detail is the non-empty "error.message" if present, otherwise the trimmed body. An empty
  // message adds no detail, and {"error":"denied"} is quoted whole because its "error" is not an
  // object. Status 529 has no standard phrase, so the HTTP library's placeholder appears.
  const Case cases[] = {
      {401, R"({"error":{"message":"Bad key","type":"invalid_request_error"}})",
       prefix + "401 Unauthorized: Bad key"},
      {404, R"({"error":{"message":"The model `gpt-9` does not exist"}})",
       prefix + "404 Not Found: The model `gpt-9` does not exist"},
      {500, "", prefix + "500 Internal Server Error"},
      {502, "  oops \n", prefix + "502 Bad Gateway: oops"},
      {529, R"({"error":{"message":"Overloaded"}})",
       prefix + "529 <unknown status code>: Overloaded"},
      {400, R"({"error":{"message":""}})", prefix + "400 Bad Request"},
      {403, R"( {"error":"denied"} )", prefix + R"(403 Forbidden: {"error":"denied"})"},
      {307, "", prefix + "307 Temporary Redirect"},
  };
  for (const Case& c : cases) {
    server_.answer(c.status, c.body);
    auto reply = run();
    ASSERT_FALSE(reply.has_value()) << c.status;
    EXPECT_EQ(reply.error(), c.failure);
  }
  // usage_ was never cleared in the loop, so this covers all the error answers at once.
  EXPECT_TRUE(usage_.empty());
}

TEST(OpenAiErrors, IgnoresTheServersReasonPhrase) {
  // A raw response is needed to choose the reason phrase freely. Content-Length must equal the
  // body's 31 bytes; change it together with the message.
  fake_http::RawServer server(
      "HTTP/1.1 401 Go Away Please\r\nContent-Type: application/json\r\nContent-Length: 31\r\n"
      "Connection: close\r\n\r\n{\"error\":{\"message\":\"Bad key\"}}");
  // Timeout and usage callback are both left out, which also exercises their defaults.
  auto reply = openai::run_text({server.url(), "sk"}, "auto", "i", "t");
  ASSERT_FALSE(reply.has_value());
  // The phrase is derived from the status code, so the same code reads the same whatever the
  // server or a proxy writes after it.
  EXPECT_EQ(reply.error(), "OpenAI request failed with HTTP 401 Unauthorized: Bad key");
}

TEST_F(OpenAi, RedirectsAreAnsweredNotFollowed) {
  server_.answer([](const fake_http::Seen& seen, httplib::Response& res) {
    // Any other path keeps the default response, so a client that followed the redirect would end
    // with a different result and a second logged request.
    if (seen.path != "/v1/responses") return;
    res.status = 302;
    res.set_header("Location", "/elsewhere");
  });
  auto reply = run();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "OpenAI request failed with HTTP 302 Found");
  EXPECT_EQ(server_.seen().size(), 1u);
}

TEST_F(OpenAi, TransportFailureTexts) {
  // Status 200 alone is not success; the body must parse as well.
  server_.answer(200, "not json");
  auto invalid = run();
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().starts_with("OpenAI returned invalid JSON: ")) << invalid.error();

  server_.answer_after_release(200, kCompleted);
  auto start = std::chrono::steady_clock::now();
  auto late = openai::run_text(connection(200ms), "auto", "i", "t");
  // The bound is ten times the 200 ms timeout, leaving room for a slow machine while still
  // catching a client that waits for the held answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Released before the first ASSERT, since a failed one returns at once and would leave the
  // answer held.
  server_.release();
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().starts_with("Could not reach OpenAI: ")) << late.error();
  // The cause is part of the message here, while the Ollama client reports a timeout as a server
  // that isn't running.
  EXPECT_NE(late.error().find("timed out"), std::string::npos) << late.error();

  auto closed = openai::run_text(
      {"http://127.0.0.1:" + std::to_string(fake_http::closed_port()), "sk"}, "auto", "i", "t");
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().starts_with("Could not reach OpenAI: ")) << closed.error();

  // Promises 500 bytes and supplies 15, so the failure falls while reading the body, after a valid
  // status line, and has its own prefix.
  fake_http::RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"output_text\":");
  auto unread = openai::run_text({cut.url(), "sk"}, "auto", "i", "t");
  ASSERT_FALSE(unread.has_value());
  EXPECT_TRUE(unread.error().starts_with("Could not read OpenAI response: ")) << unread.error();
}

TEST_F(OpenAi, AKeyWithLineBreaksIsNeverSent) {
  server_.answer(200, kCompleted);
  // The line break sits inside the key, where trimming cannot remove it. Sent as it stands, it
  // would end the Authorization header and start another one.
  auto reply = openai::run_text({server_.url(), "sk-test\r\nX-Injected: 1"}, "auto", "i", "t");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("Could not create OpenAI client: ")) << reply.error();
  // The server was ready to answer 200, so an empty log proves that the key was rejected before
  // any request.
  EXPECT_TRUE(server_.seen().empty());
}

TEST_F(OpenAi, ModelListKeepsChatModelsDescending) {
  // Mixes chat models with other kinds and with malformed entries: a numeric id, an object with
  // only "name" and a bare string. The malformed ones are skipped even when they contain a
  // plausible model name.
  server_.answer(200, R"({"object":"list","data":[
    {"id":"text-embedding-3-small","object":"model","owned_by":"system"},
    {"id":"dall-e-3"},{"id":"gpt-4o-audio-preview"},{"id":"gpt-3.5-turbo"},{"id":"babbage-002"},
    {"id":"codex-mini-latest"},{"id":"omni-moderation-latest"},{"id":"gpt-4o"},{"id":"o3-mini"},
    {"id":"chatgpt-4o-latest"},{"id":"GPT-4.1"},{"id":42},{"name":"o4-mini"},"o1",
    {"id":"gpt-4o"}]})");
  auto models = openai::list_models(connection());
  ASSERT_TRUE(models.has_value()) << models.error();
  // The order is descending by byte value, so lowercase "o", "g" and "c" come before the uppercase
  // "GPT-4.1". The repeated "gpt-4o" stays twice.
  EXPECT_EQ(*models, (std::vector<std::string>{"o3-mini", "gpt-4o", "gpt-4o", "chatgpt-4o-latest",
                                               "GPT-4.1"}));
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/v1/models");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(seen[0].body, "");

  // A missing "data" list is an empty result here; the connection probe treats the same body as a
  // failure.
  server_.answer(200, R"({"object":"list"})");
  auto empty = openai::list_models(connection());
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->empty());

  server_.answer(401, R"({"error":{"message":"Bad key"}})");
  auto refused = openai::list_models(connection());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "OpenAI request failed with HTTP 401 Unauthorized: Bad key");
}

TEST_F(OpenAi, ConnectionProbeCountsEveryModelOfAModelList) {
  using Text = std::expected<std::string, std::string>;
  struct Case {
    int status;
    const char* body;
    Text result;
  };
  // The probe counts raw array elements, so the number 7 and the entry without an id make it 5,
  // with no chat filter applied. An empty array is still a success, but "data" must be an array.
  const Case cases[] = {
      {200,
       R"({"object":"list","data":[{"id":"gpt-4o"},{"id":"whisper-1"},{"id":"dall-e-3"},7,
           {"name":"x"}]})",
       "OpenAI connection OK. 5 models available."},
      {200, R"({"object":"list","data":[]})", "OpenAI connection OK. 0 models available."},
      // A 2xx page that is not a model list (a portal, a proxy) is no success.
      {200, R"({"object":"list"})",
       std::unexpected(std::string("OpenAI returned an unexpected answer: no `data` list."))},
      {200, R"({"data":{"id":"gpt-4o"}})",
       std::unexpected(std::string("OpenAI returned an unexpected answer: no `data` list."))},
      {401, R"({"error":{"message":"Incorrect API key provided"}})",
       std::unexpected(
           std::string("OpenAI request failed with HTTP 401 Unauthorized: Incorrect API key "
                       "provided"))},
  };
  for (const Case& c : cases) {
    server_.answer(c.status, c.body);
    EXPECT_EQ(openai::test_connection(connection()), c.result) << c.body;
  }
  // A sign-in page also arrives with status 200; failing to parse is what keeps it from passing as
  // a working connection.
  server_.answer(200, "<html>Sign in to the network</html>", "text/html");
  auto portal = openai::test_connection(connection());
  ASSERT_FALSE(portal.has_value());
  EXPECT_TRUE(portal.error().starts_with("OpenAI returned invalid JSON: ")) << portal.error();

  for (const fake_http::Seen& seen : server_.seen()) {
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/v1/models");
    EXPECT_EQ(seen.header("Authorization"), "Bearer sk-test");
  }
  // Five table rows plus the sign-in page make six requests, one per probe.
  EXPECT_EQ(server_.seen().size(), std::size(cases) + 1);
}

TEST_F(OpenAi, TranscriptionSendsItsPartsInOrder) {
  server_.answer(200, R"({"text":" Hallo allemaal. "})");
  // The explicit length keeps the embedded zero bytes. Built from the pointer alone, the string
  // would end after five bytes and the test would no longer show that binary audio arrives intact.
  const std::string wav("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0", 20);
  auto transcript = openai::transcribe(connection(), " gpt-4o-transcribe ", wav, "audio/wav", "nl");
  ASSERT_TRUE(transcript.has_value()) << transcript.error();
  // The transcript keeps its outer spaces, unlike the text of the other actions, which is trimmed.
  EXPECT_EQ(*transcript, " Hallo allemaal. ");

  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/audio/transcriptions");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test");
  // The boundary is not fixed, so only the start of the header can be compared.
  EXPECT_TRUE(seen[0].header("Content-Type").starts_with("multipart/form-data; boundary="))
      << seen[0].header("Content-Type");
  const auto& parts = seen[0].parts;
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].filename, "audio.wav");
  EXPECT_EQ(parts[0].content_type, "audio/wav");
  EXPECT_EQ(parts[0].content, wav);
  // The parts after the file, in sending order. The loop reads i + 1 because part 0 is the audio.
  const std::pair<const char*, const char*> rest[] = {
      {"model", "gpt-4o-transcribe"}, {"response_format", "json"}, {"language", "nl"}};
  for (std::size_t i = 0; i < std::size(rest); ++i) {
    EXPECT_EQ(parts[i + 1].name, rest[i].first);
    EXPECT_EQ(parts[i + 1].content, rest[i].second);
    EXPECT_EQ(parts[i + 1].filename, "");
  }

  // A blank language sends no part; other models and types fall back.
  auto again = openai::transcribe(connection(), "gpt-4o", "x", "audio/webm;codecs=opus", " ");
  ASSERT_TRUE(again.has_value()) << again.error();
  seen = server_.seen();
  // The log still holds the first transcription, so the new request is at index 1.
  ASSERT_EQ(seen.size(), 2u);
  const auto& fallback = seen[1].parts;
  // One part fewer than before, because the blank language is left out instead of being sent
  // empty.
  ASSERT_EQ(fallback.size(), 3u);
  EXPECT_EQ(fallback[0].filename, "audio.webm");
  // The type is forwarded with its codec parameter. Only the file name is derived from it, and a
  // type without an exact match gets the "webm" extension.
  EXPECT_EQ(fallback[0].content_type, "audio/webm;codecs=opus");
  EXPECT_EQ(fallback[1].content, "whisper-1");
  EXPECT_EQ(fallback[2].name, "response_format");
}

TEST_F(OpenAi, TranscriptionAnswers) {
  using Text = std::expected<std::string, std::string>;
  const Text none = std::unexpected(std::string("OpenAI transcription returned no text."));
  struct Case {
    int status;
    const char* body;
    Text result;
  };
  // An empty "text" string is a valid result, as silence may produce it, whereas a missing or null
  // one is an error. A 200 body that is not JSON gives the same "no text" message here, not the
  // "invalid JSON" text of the other calls.
  const Case cases[] = {
      {200, R"({"text":""})", ""},
      {200, R"({"text":"Hi","usage":{"type":"duration","seconds":2}})", "Hi"},
      {200, R"({})", none},
      {200, R"({"text":null})", none},
      {200, "Hi", none},
      {400, R"({"error":{"message":"Audio file might be corrupted or unsupported"}})",
       std::unexpected(std::string("OpenAI request failed with HTTP 400 Bad Request: Audio file "
                                   "might be corrupted or unsupported"))},
  };
  for (const Case& c : cases) {
    server_.answer(c.status, c.body);
    EXPECT_EQ(openai::transcribe(connection(), "auto", "x", "audio/wav", std::nullopt), c.result)
        << c.body;
  }
  // Remembered because the loop above has already filled the log; the refused call must leave this
  // number unchanged.
  const std::size_t sent = server_.seen().size();
  // The line break would end the part's Content-Type header and begin a new one, so the part is
  // refused before anything is sent.
  auto refused = openai::transcribe(connection(), "auto", "x", "audio/wav\r\nX-Injected: 1", "en");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("audio part error: ")) << refused.error();
  EXPECT_EQ(server_.seen().size(), sent);
}

TEST(OpenAiTranscription, ExtensionsAndModels) {
  // Matching is exact and case-sensitive: "audio/WAV" and "audio/wav; x=1" both miss the "wav"
  // entry and fall back to "webm", as does an empty type.
  const std::pair<const char*, const char*> extensions[] = {
      {"audio/ogg", "ogg"},       {"audio/wav", "wav"},   {"audio/x-wav", "wav"},
      {"audio/mp3", "mp3"},       {"audio/mpeg", "mp3"},  {"audio/mp4", "m4a"},
      {"audio/m4a", "m4a"},       {"audio/webm", "webm"}, {"audio/WAV", "webm"},
      {"audio/wav; x=1", "webm"}, {"", "webm"},
  };
  for (auto [mime, extension] : extensions)
    EXPECT_EQ(openai::audio_extension(mime), extension) << mime;
  // The setting is trimmed and must then equal a known transcription model. A longer name such as
  // "gpt-4o-transcribe-x" does not match by prefix, and chat models or "auto" become "whisper-1".
  const std::pair<const char*, const char*> models[] = {
      {"gpt-4o-mini-transcribe", "gpt-4o-mini-transcribe"},
      {" gpt-4o-transcribe\n", "gpt-4o-transcribe"},
      {"whisper-1", "whisper-1"},
      {"auto", "whisper-1"},
      {"gpt-4o", "whisper-1"},
      {"gpt-4o-transcribe-x", "whisper-1"},
  };
  for (auto [setting, model] : models)
    EXPECT_EQ(openai::transcribe_model(setting), model) << setting;
}

TEST(OpenAiModels, ChatModelFilter) {
  // A familiar family name is not enough: speech, vision and instruct variants are left out
  // although they begin with "gpt-". The start of the id matters too, since "ft:gpt-4o:acme"
  // contains a chat model's name and is still rejected, while uppercase "GPT-4.1" is accepted.
  const std::pair<const char*, bool> cases[] = {
      {"o4-mini", true},
      {"o1", true},
      {"chatgpt-4o-latest", true},
      {"GPT-4.1", true},
      {"gpt-4o-mini-tts", false},
      {"whisper-1", false},
      {"gpt-4-vision-preview", false},
      {"gpt-3.5-turbo-instruct", false},
      {"davinci-002", false},
      {"o3-deep-research", true},
      {"ft:gpt-4o:acme", false},
  };
  for (auto [id, listed] : cases)
    EXPECT_EQ(openai::is_chat_model(id), listed) << id;
}

}  // namespace
