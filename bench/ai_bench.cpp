// The core's own cost of one OpenAI text action: openai::run_text against a loopback server that
// answers at once, minus the bare HTTP round trip (a libcurl handle with the same settings
// sending the same bytes, answer not parsed), measured alternately in the same run.
//
//   ai_bench [samples]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "ai/openai.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A real answer's shape and size.
constexpr const char* kAnswer =
    R"({"id":"resp_1","object":"response","created_at":1741476542,"status":"completed",)"
    R"("error":null,"incomplete_details":null,"model":"gpt-4o-mini-2024-07-18","output":[)"
    R"({"type":"message","id":"msg_1","status":"completed","role":"assistant","content":[)"
    R"({"type":"output_text","text":"The meeting moved to Thursday at 10:00; bring the Q3 )"
    R"(numbers and the draft contract.","annotations":[]}]}],"usage":{"input_tokens":120,)"
    R"("input_tokens_details":{"cached_tokens":0},"output_tokens":24,)"
    R"("output_tokens_details":{"reasoning_tokens":0},"total_tokens":144}})";

// Sent by both paths, inside the hand-built raw body and as an argument to run_text, so a change
// here reaches both. It is pasted into JSON without escaping and must stay free of quotes and
// backslashes.
constexpr const char* kInstruction =
    "Summarize the text in a few short sentences. Return only the summary.";

// libcurl may deliver one answer in several pieces, so each is appended. Returning anything other
// than size * count would make libcurl abort the transfer with a write error.
size_t keep(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One request with the client's settings and nothing else: fresh handle, same headers and body.
bool raw_round_trip(const std::string& url, const std::string& body) {
  CURL* h = curl_easy_init();
  if (!h) return false;
  std::string answer;
  // The empty value removes the Expect: 100-continue header that libcurl can add to a larger POST,
  // which could cost an extra wait.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  headers = curl_slist_append(headers, "Authorization: Bearer sk-bench");
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // libcurl keeps only the pointer, as it does for the header list, so body must outlive
  // curl_easy_perform and the list is freed after it.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  bool ok = curl_easy_perform(h) == CURLE_OK;
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return ok && !answer.empty();
}

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper
// middle value: 2000 samples read index 1000. The vector must not be empty, which main ensures
// with at least 10 samples.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Multiplies before dividing to stay in whole numbers: 2000 samples read index 1800, and 10 read
// index 9, the largest.
double p90(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() * 9 / 10];
}

}  // namespace

int main(int argc, char** argv) {
  int samples = argc > 1 ? std::atoi(argv[1]) : 2000;
  // atoi gives 0 for text that is not a number, so such an argument also ends up as 10 samples.
  if (samples < 10) samples = 10;

  httplib::Server server;
  server.Post("/v1/responses", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kAnswer, "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  // listen_after_bind blocks until server.stop(), hence its own thread. Binding first makes the
  // port known before any URL is built.
  std::thread serving([&server] { server.listen_after_bind(); });

  std::string base = "http://127.0.0.1:" + std::to_string(port);
  openai::Connection connection{base, "sk-bench"};
  // A typical clipboard text of about 1 KB.
  std::string input;
  // The sentence is 77 bytes long, so the loop stops after 13 copies, at 1001 bytes.
  while (input.size() < 1000)
    input += "Hi all, the meeting moved to Thursday at 10:00. Please bring the Q3 numbers. ";
  std::string body = R"({"input":")" + input + R"(","instructions":")" + kInstruction +
                     R"(","max_output_tokens":700,"model":"gpt-4o-mini"})";

  // Warm up both paths (name lookup, allocator, thread pools).
  for (int i = 0; i < 50; ++i) {
    raw_round_trip(base + "/v1/responses", body);
    (void)openai::run_text(connection, "auto", kInstruction, input);
  }

  std::vector<double> raw_ms, core_ms;
  for (int i = 0; i < samples; ++i) {
    auto t0 = Clock::now();
    bool ok = raw_round_trip(base + "/v1/responses", body);
    // t1 ends the raw sample and starts the core one, so the two calls of a pair run back to back
    // and drift in machine load touches both alike.
    auto t1 = Clock::now();
    auto reply = openai::run_text(connection, "auto", kInstruction, input);
    auto t2 = Clock::now();
    if (!ok || !reply) {
      std::fprintf(stderr, "request failed: %s\n", reply ? "raw" : reply.error().c_str());
      server.stop();
      // A std::thread still joinable when destroyed ends the process, so even the failure path
      // stops the server and joins.
      serving.join();
      return 1;
    }
    raw_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    core_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  server.stop();
  serving.join();

  double raw = median(raw_ms), core = median(core_ms);
  std::printf("samples            %d\n", samples);
  std::printf("raw round trip     median %.3f ms  p90 %.3f ms\n", raw, p90(raw_ms));
  std::printf("openai::run_text   median %.3f ms  p90 %.3f ms\n", core, p90(core_ms));
  std::printf("core overhead      %.3f ms per call (target < 2 ms)\n", core - raw);
  // Compares the difference of the two medians, not the median of the paired differences: 0.5 ms
  // against 0.3 ms gives 0.2 ms and exit code 0. Code 2 means the target was missed, 1 that a
  // request failed.
  return core - raw < 2.0 ? 0 : 2;
}
