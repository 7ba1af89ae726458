#include "ai/managed.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "ai/keyring.hpp"
#include "ai/managed_account.hpp"
#include "ai/managed_session.hpp"
#include "app/dispatch.hpp"
#include "fake_http.hpp"
#include "support.hpp"

namespace {

using json = nlohmann::json;
using fake_http::Seen;
using test_support::ScopedEnv;

constexpr const char* kAnonKey = "anon-key.test";
constexpr const char* kRefreshPath = "/auth/v1/token?grant_type=refresh_token";

// The session lives in the Secret Service: these tests run only in the throw-away test desktop.
bool in_test_desktop() {
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") && std::getenv("TEST_DESKTOP_DIR");
}

// Forgets any session without telling a service.
void forget_session() {
  ScopedEnv no_service(managed::kBaseUrlEnv, nullptr);
  managed::managed_sign_out_impl();
}

std::string token_answer(const std::string& access, const std::string& refresh,
                         const json& expires_in = 3600) {
  json answer{{"access_token", access}, {"refresh_token", refresh}, {"token_type", "bearer"}};
  if (!expires_in.is_null()) answer["expires_in"] = expires_in;
  return answer.dump();
}

struct Reply {
  int status;
  std::string body;
};

// A fake hosted service: answers by request target from a queue per target (its last reply
// repeats; 404 for targets without one), and records everything through fake_http::Server.
class Service {
 public:
  Service() {
    server.answer([this](const Seen& seen, httplib::Response& res) {
      Reply reply{404, "{}"};
      std::function<void()> before;
      {
        std::lock_guard lock(mutex_);
        auto it = replies_.find(seen.method + " " + seen.target);
        if (it != replies_.end() && !it->second.empty()) {
          reply = it->second.front();
          if (it->second.size() > 1) it->second.pop_front();
        }
        auto hold = holds_.find(seen.target);
        if (hold != holds_.end()) before = hold->second;
      }
      if (before) before();
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
      // The client keeps connections for reuse; the server would wait for them when it stops.
      res.set_header("Connection", "close");
    });
  }
  void on(const std::string& route, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    replies_[route] = std::deque<Reply>(replies.begin(), replies.end());
  }
  // Runs `work` before answering requests to `target`.
  void before(const std::string& target, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    holds_[target] = std::move(work);
  }
  std::vector<Seen> seen(const std::string& method, const std::string& target) const {
    std::vector<Seen> out;
    for (const Seen& s : server.seen())
      if (s.method == method && s.target == target) out.push_back(s);
    return out;
  }

  fake_http::Server server;

 private:
  std::mutex mutex_;
  std::map<std::string, std::deque<Reply>> replies_;
  std::map<std::string, std::function<void()>> holds_;
};

class Hosted : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_test_desktop()) GTEST_SKIP() << "needs the test desktop's Secret Service";
    forget_session();
    base_ = std::make_unique<ScopedEnv>(managed::kBaseUrlEnv, service.server.url());
    key_ = std::make_unique<ScopedEnv>(managed::kAnonKeyEnv, kAnonKey);
  }
  void TearDown() override {
    if (in_test_desktop()) forget_session();
  }

  // Keeps a session as a sign-in would, without the sign-in's requests.
  void sign_in(const std::string& access, const std::string& refresh,
               const json& expires_in = 3600) {
    auto stored = managed::store_sign_in(json::parse(token_answer(access, refresh, expires_in)));
    ASSERT_TRUE(stored) << stored.error();
  }

  std::size_t refreshes() const { return service.seen("POST", kRefreshPath).size(); }
  std::vector<Seen> actions() const { return service.seen("POST", "/functions/v1/ai-action"); }

  Service service;

 private:
  std::unique_ptr<ScopedEnv> base_, key_;
};

std::string stored_refresh_token() {
  auto stored = keyring::read_secret(managed::kRefreshAccount);
  return stored && stored->has_value() ? **stored : std::string("<none>");
}

// --- the metered ai-action call

TEST_F(Hosted, ActionStatusesRetriesAndAnswers) {
  sign_in("at-1", "rt-1");
  struct Case {
    std::vector<Reply> replies;
    std::size_t requests;
    bool ok;
    std::string text;  // the answer, or the error (a prefix for "parse: ")
  };
  const Case cases[] = {
      {{{503, "{}"}, {200, R"({"result":"second"})"}}, 2, true, "second"},
      {{{503, "{}"}}, 3, false, managed::kUnreachableText},
      {{{503, "{}"}, {502, "{}"}, {200, R"({"result":"third"})"}}, 3, true, "third"},
      {{{500, "{}"}, {200, R"({"result":"after 500"})"}}, 2, true, "after 500"},
      {{{499, "{}"}, {200, R"({"result":"never"})"}}, 1, false, managed::kUnreachableText},
      {{{429, "{}"}}, 1, false, managed::kBusyText},
      {{{401, "{}"}}, 1, false, managed::kExpiredText},
      {{{204, ""}}, 1, false, managed::kUnreachableText},
      {{{201, R"({"result":"created"})"}}, 1, false, managed::kUnreachableText},
      {{{302, "{}"}}, 1, false, managed::kUnreachableText},
      {{{200, R"({"result":""})"}}, 1, true, ""},
      {{{200, R"({"result":"  spaced\n"})"}}, 1, true, "  spaced\n"},
      {{{200, R"({"result":5})"}}, 1, false, managed::kEmptyAnswerText},
      {{{200, R"({})"}}, 1, false, managed::kEmptyAnswerText},
      {{{200, "not json"}}, 1, false, "parse: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replies.front().status);
    std::size_t before = actions().size();
    service.on("POST /functions/v1/ai-action", c.replies);
    auto answer = managed::call_managed("do it", "input");
    EXPECT_EQ(actions().size() - before, c.requests);
    ASSERT_EQ(answer.has_value(), c.ok) << (answer ? *answer : answer.error());
    if (c.ok) {
      EXPECT_EQ(*answer, c.text);
    } else {
      EXPECT_TRUE(answer.error().starts_with(c.text)) << answer.error();
    }
  }
  // Retries carry the same bytes and token; a failure never renews the session.
  auto all = actions();
  for (const Seen& s : all) {
    EXPECT_EQ(s.body, R"({"input":"input","instruction":"do it"})");
    EXPECT_EQ(s.header("authorization"), "Bearer at-1");
  }
  EXPECT_EQ(refreshes(), 0u);
}

TEST_F(Hosted, ActionRequestsCarryTheServiceHeadersAndSortedBodies) {
  sign_in("at-1", "rt-1");
  service.on("POST /functions/v1/ai-action", {{200, R"({"result":"ok"})"}});
  json managed_settings{{"provider", "managed"}, {"model", ""}, {"translateTo", "  German "}};
  auto run = [&](const json& extra) {
    json args{{"action", "translate"}, {"input", "Hallo"}, {"settings", managed_settings}};
    args.update(extra);
    return dispatch::run_ai_action(ai::live_providers({}), args, "run_ai_action");
  };
  ASSERT_TRUE(run(json::object()));
  ASSERT_TRUE(run({{"instruction", ""}}));
  managed_settings["translateTo"] = "French";
  ASSERT_TRUE(run({{"action", "summarize"}}));
  ASSERT_TRUE(managed::call_managed_image("Describe", "iVBORw0=", "image/png"));
  ASSERT_TRUE(managed::call_managed_audio("UklGRg==", "audio/wav", std::string("  ")));
  ASSERT_TRUE(managed::call_managed_audio("not base64!", "audio/webm", std::string("French")));

  const std::string transcribe = "Transcribe this audio recording verbatim into text.";
  const std::string only = " Respond with only the transcript text, no commentary.";
  const std::vector<json> expected = {
      {{"input", "Hallo"},
       {"instruction", "Apply the 'translate' action to the text.\n\nTarget language: German"}},
      {{"input", "Hallo"}, {"instruction", "\n\nTarget language: German"}},
      {{"input", "Hallo"}, {"instruction", "Apply the 'summarize' action to the text."}},
      {{"image", {{"data", "iVBORw0="}, {"mimeType", "image/png"}}},
       {"input", ""},
       {"instruction", "Describe"}},
      {{"audio", {{"data", "UklGRg=="}, {"mimeType", "audio/wav"}}},
       {"input", ""},
       {"instruction", transcribe + only}},
      {{"audio", {{"data", "not base64!"}, {"mimeType", "audio/webm"}}},
       {"input", ""},
       {"instruction", transcribe + " The audio is in French." + only}},
  };
  auto seen = actions();
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].body, expected[i].dump());  // compact, keys sorted
    EXPECT_EQ(seen[i].header("apikey"), kAnonKey);
    EXPECT_EQ(seen[i].header("authorization"), "Bearer at-1");
    EXPECT_EQ(seen[i].header("content-type"), "application/json");
    EXPECT_EQ(seen[i].header("expect"), "<absent>");
  }
}

// Accepts connections on a loopback port, counts them and closes each after reading its head.
class Hangup {
 public:
  Hangup() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ++count;
        char buf[4096];
        (void)!::read(c, buf, sizeof buf);
        ::close(c);
      }
    });
  }
  ~Hangup() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::atomic<int> count{0};

 private:
  int fd_ = -1, port_ = 0;
  std::thread thread_;
};

TEST_F(Hosted, OnlyConnectionFailuresAreTriedAgain) {
  sign_in("at-1", "rt-1");
  {
    // Connected, then dropped: final at once.
    Hangup hangup;
    ScopedEnv there(managed::kBaseUrlEnv, hangup.url());
    auto answer = managed::call_managed("i", "x");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), managed::kUnreachableText);
    EXPECT_EQ(hangup.count.load(), 1);
  }
  {
    // Nothing listening on all three attempts.
    ScopedEnv there(managed::kBaseUrlEnv,
                    "http://127.0.0.1:" + std::to_string(fake_http::closed_port()));
    auto answer = managed::call_managed("i", "x");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("network: ")) << answer.error();
  }
  {
    // The port starts listening while the call waits to try again.
    int port = fake_http::closed_port();
    ScopedEnv there(managed::kBaseUrlEnv, "http://127.0.0.1:" + std::to_string(port));
    httplib::Server server;
    server.Post(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"result":"late"})", "application/json");
    });
    std::thread late([&server, port] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      server.listen("127.0.0.1", port);
    });
    auto answer = managed::call_managed("i", "x");
    EXPECT_TRUE(test_support::eventually([&] { return server.is_running(); }));
    server.stop();
    late.join();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "late");
  }
  {
    // An answer that never ends: stopped at the cap, named, not tried again.
    fake_http::Server endless;
    endless.answer_endless(200);
    ScopedEnv there(managed::kBaseUrlEnv, endless.url());
    auto answer = managed::call_managed("i", "x");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "Could not read Parvelin AI response: the answer is larger than 8 MiB");
    EXPECT_EQ(endless.seen().size(), 1u);
  }
}

TEST_F(Hosted, WithoutASessionNothingIsSent) {
  auto answer = managed::call_managed("i", "x");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), managed::kNotSignedInText);
  EXPECT_TRUE(service.server.seen().empty());
}

// --- session and tokens

TEST_F(Hosted, RestartRenewsOnceFromTheStoredRefreshToken) {
  ASSERT_TRUE(keyring::store_secret(managed::kRefreshAccount, "rt-stored"));
  EXPECT_TRUE(managed::has_managed_session());
  service.on("POST " + std::string(kRefreshPath), {{200, token_answer("at-new", "rt-next")}});
  service.on("GET /functions/v1/account-status", {{200, R"({"email":"me@x.y"})"}});

  auto status = managed::managed_account_status_impl();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->email, "me@x.y");
  auto renewals = service.seen("POST", kRefreshPath);
  ASSERT_EQ(renewals.size(), 1u);
  EXPECT_EQ(renewals[0].body, R"({"refresh_token":"rt-stored"})");
  EXPECT_EQ(renewals[0].header("authorization"), "<absent>");
  EXPECT_EQ(renewals[0].header("apikey"), kAnonKey);
  EXPECT_EQ(renewals[0].header("content-type"), "application/json");
  auto gets = service.seen("GET", "/functions/v1/account-status");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].header("authorization"), "Bearer at-new");
  EXPECT_EQ(gets[0].header("apikey"), kAnonKey);
  EXPECT_EQ(stored_refresh_token(), "rt-next");
}

TEST_F(Hosted, ExpiresInDecidesWhenTheNextCallRenews) {
  struct Case {
    json expires_in;
    bool renews;
  };
  const Case cases[] = {
      {nullptr, false},
      {3600, false},
      // The clock counts whole seconds: 62 leaves the call a second to cross, 61 would renew
      // whenever sign-in and call fall on either side of a second's edge.
      {62, false},
      {60, true},
      {-5, true},
      {0, true},
      {3600.0, false},
      {"30", false},
      {1e30, false},
      {std::numeric_limits<std::int64_t>::max(), false},
      {std::numeric_limits<std::int64_t>::min(), true},
  };
  service.on("POST /functions/v1/ai-action", {{200, R"({"result":"ok"})"}});
  service.on("POST " + std::string(kRefreshPath), {{200, token_answer("at-r", "rt-r")}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires_in.dump());
    sign_in("at-s", "rt-s", c.expires_in);  // null: no expires_in member
    std::size_t before = refreshes();
    ASSERT_TRUE(managed::call_managed("i", "x"));
    EXPECT_EQ(refreshes() - before, c.renews ? 1u : 0u);
    EXPECT_EQ(actions().back().header("authorization"), c.renews ? "Bearer at-r" : "Bearer at-s");
  }
}

TEST_F(Hosted, ConcurrentCallersShareOneRenewal) {
  sign_in("at-old", "rt-old", -1);
  service.on("POST " + std::string(kRefreshPath), {{200, token_answer("at-new", "rt-new")}});
  service.before(kRefreshPath, [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  service.on("POST /functions/v1/ai-action", {{200, R"({"result":"ok"})"}});
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 3; ++i)
    callers.emplace_back([&] { answered += managed::call_managed("i", "x").has_value(); });
  for (auto& t : callers)
    t.join();
  EXPECT_EQ(answered.load(), 3);
  EXPECT_EQ(refreshes(), 1u);
  for (const Seen& s : actions())
    EXPECT_EQ(s.header("authorization"), "Bearer at-new");
}

TEST_F(Hosted, FailedRenewalsKeepTheStoredSession) {
  sign_in("at-1", "rt-1", 0);
  const std::pair<Reply, std::string> cases[] = {
      {{401, "{}"}, managed::kExpiredText},
      {{503, "{}"}, managed::kExpiredText},
      {{200, "<html>"}, "parse: "},
      {{200, R"({"refresh_token":"rt-2"})"}, "no access_token"},
      {{200, R"({"access_token":"at-2"})"}, "no refresh_token"},
  };
  for (const auto& [reply, text] : cases) {
    SCOPED_TRACE(reply.body);
    service.on("POST " + std::string(kRefreshPath), {reply});
    auto answer = managed::call_managed("i", "x");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(text)) << answer.error();
    EXPECT_TRUE(managed::has_managed_session());
    EXPECT_EQ(stored_refresh_token(), "rt-1");
  }
  EXPECT_TRUE(actions().empty());
}

TEST_F(Hosted, AnIncompleteSignInLeavesThePreviousSessionWorking) {
  sign_in("at-1", "rt-1");
  service.on("POST /auth/v1/verify", {{200, R"({"access_token":"at-2"})"}});
  auto verified = managed::managed_verify_code_impl("a@b.c", "1");
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "no refresh_token");
  service.on("POST /functions/v1/ai-action", {{200, R"({"result":"ok"})"}});
  ASSERT_TRUE(managed::call_managed("i", "x"));
  EXPECT_EQ(actions().back().header("authorization"), "Bearer at-1");
  EXPECT_EQ(stored_refresh_token(), "rt-1");
}

TEST_F(Hosted, SignOutForgetsLocallyEvenWhenTheServiceIsDown) {
  sign_in("at-1", "rt-1");
  service.on("POST /auth/v1/logout", {{204, ""}});
  managed::managed_sign_out_impl();
  auto logouts = service.seen("POST", "/auth/v1/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].header("authorization"), "Bearer at-1");
  EXPECT_EQ(logouts[0].header("apikey"), kAnonKey);
  EXPECT_EQ(logouts[0].header("content-type"), "<absent>");
  EXPECT_EQ(logouts[0].body, "");
  EXPECT_FALSE(managed::has_managed_session());

  // Signed in again, then signed out with nothing listening.
  sign_in("at-2", "rt-2");
  {
    ScopedEnv down(managed::kBaseUrlEnv,
                   "http://127.0.0.1:" + std::to_string(fake_http::closed_port()));
    auto answer = test_support::dispatch_call("managed_sign_out", json::object());
    EXPECT_EQ(answer.ok, true) << answer.text;
    EXPECT_EQ(answer.text, "null");
  }
  EXPECT_FALSE(managed::has_managed_session());
  std::size_t seen = service.server.seen().size();
  auto answer = managed::call_managed("i", "x");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), managed::kNotSignedInText);
  // Signed out already: no logout goes out.
  managed::managed_sign_out_impl();
  EXPECT_EQ(service.server.seen().size(), seen);
}

// Holds the refresh answer until released, so a renewal stays in flight.
struct HeldRenewal {
  explicit HeldRenewal(Service& service) {
    service.before(kRefreshPath, [this] {
      std::unique_lock lock(mutex);
      arrived = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(10), [this] { return released; });
    });
  }
  void wait_arrived() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(10), [this] { return arrived; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool arrived = false, released = false;
};

TEST_F(Hosted, SignOutDuringARenewalStaysSignedOut) {
  sign_in("at-1", "rt-1", 0);
  service.on("POST " + std::string(kRefreshPath), {{200, token_answer("at-r", "rt-r")}});
  service.on("POST /functions/v1/ai-action", {{200, R"({"result":"ok"})"}});
  HeldRenewal held(service);
  std::thread caller([] { (void)managed::call_managed("i", "x"); });
  held.wait_arrived();
  std::thread signing_out([] { managed::managed_sign_out_impl(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  held.release();
  caller.join();
  signing_out.join();
  EXPECT_FALSE(managed::has_managed_session());
  EXPECT_EQ(stored_refresh_token(), "<none>");
  auto answer = managed::call_managed("i", "x");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), managed::kNotSignedInText);
}

TEST_F(Hosted, ASignInDuringARenewalIsNotOverwritten) {
  sign_in("at-old", "rt-old", 0);
  service.on("POST " + std::string(kRefreshPath), {{200, token_answer("at-r", "rt-r")}});
  service.on("POST /functions/v1/ai-action", {{200, R"({"result":"ok"})"}});
  HeldRenewal held(service);
  std::thread caller([] { (void)managed::call_managed("i", "x"); });
  held.wait_arrived();
  service.on("POST /auth/v1/verify", {{200, token_answer("at-b", "rt-b")}});
  std::thread signing_in([] { (void)managed::managed_verify_code_impl("b@c.d", "2"); });
  ASSERT_TRUE(
      test_support::eventually([&] { return !service.seen("POST", "/auth/v1/verify").empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  held.release();
  caller.join();
  signing_in.join();
  EXPECT_EQ(stored_refresh_token(), "rt-b");
  ASSERT_TRUE(managed::call_managed("i", "x"));
  EXPECT_EQ(actions().back().header("authorization"), "Bearer at-b");
}

// --- e-mail code and account status

TEST_F(Hosted, RequestCodeSendsTheAddressAsGiven) {
  service.on("POST /auth/v1/otp", {{200, "{}"}, {400, R"({"msg":"bad"})"}});
  auto sent = test_support::dispatch_call("managed_request_code", {{"email", " a@b.c "}});
  EXPECT_EQ(sent.ok, true) << sent.text;
  EXPECT_EQ(sent.text, "null");
  auto refused = test_support::dispatch_call("managed_request_code", {{"email", "x"}});
  EXPECT_EQ(refused.ok, false);
  EXPECT_EQ(refused.text, managed::kCodeNotSentText);
  auto otp = service.seen("POST", "/auth/v1/otp");
  ASSERT_EQ(otp.size(), 2u);
  EXPECT_EQ(otp[0].body, R"({"create_user":true,"email":" a@b.c "})");
  EXPECT_EQ(otp[0].header("apikey"), kAnonKey);
  EXPECT_EQ(otp[0].header("content-type"), "application/json");
  EXPECT_EQ(otp[0].header("authorization"), "<absent>");
  auto missing = test_support::dispatch_call("managed_request_code", json::object());
  EXPECT_EQ(missing.ok, false);
  EXPECT_EQ(service.seen("POST", "/auth/v1/otp").size(), 2u);
}

TEST_F(Hosted, VerifyCodeOutcomes) {
  sign_in("at-1", "rt-1");
  // A wrong code leaves the session as it was.
  service.on("POST /auth/v1/verify", {{403, "{}"}});
  auto wrong =
      test_support::dispatch_call("managed_verify_code", {{"email", "a@b.c"}, {"code", "9"}});
  EXPECT_EQ(wrong.ok, false);
  EXPECT_EQ(wrong.text, managed::kCodeRejectedText);
  EXPECT_EQ(stored_refresh_token(), "rt-1");
  auto verify = service.seen("POST", "/auth/v1/verify").back();
  EXPECT_EQ(verify.body, R"({"email":"a@b.c","token":"9","type":"email"})");
  EXPECT_EQ(verify.header("authorization"), "<absent>");

  // Tokens kept, but the status fails: rejected, yet signed in.
  service.on("POST /auth/v1/verify", {{200, token_answer("at-2", "rt-2")}});
  service.on("GET /functions/v1/account-status", {{503, "{}"}, {200, R"({"email":"n@e.w"})"}});
  auto half =
      test_support::dispatch_call("managed_verify_code", {{"email", "n@e.w"}, {"code", "1"}});
  EXPECT_EQ(half.ok, false);
  EXPECT_EQ(half.text, managed::kUnreachableText);
  EXPECT_TRUE(managed::has_managed_session());
  EXPECT_EQ(stored_refresh_token(), "rt-2");
  auto ok = test_support::dispatch_call("managed_account_status", json::object());
  EXPECT_EQ(ok.ok, true) << ok.text;
  EXPECT_EQ(ok.text, R"({"email":"n@e.w"})");
}

TEST_F(Hosted, AccountStatusAnswers) {
  // Signed out: the warm-up still goes out, the status request does not.
  auto out = test_support::dispatch_call("managed_account_status", json::object());
  EXPECT_EQ(out.ok, false);
  EXPECT_EQ(out.text, managed::kNotSignedInText);
  ASSERT_TRUE(test_support::eventually(
      [&] { return service.seen("OPTIONS", "/functions/v1/ai-action").size() == 1; }));
  EXPECT_TRUE(service.seen("GET", "/functions/v1/account-status").empty());
  auto warm = service.seen("OPTIONS", "/functions/v1/ai-action")[0];
  EXPECT_EQ(warm.header("apikey"), "<absent>");
  EXPECT_EQ(warm.header("authorization"), "<absent>");
  EXPECT_EQ(warm.header("content-type"), "<absent>");

  sign_in("at-1", "rt-1");
  const std::pair<Reply, std::string> cases[] = {
      {{200, R"({"email":5})"}, R"({"email":""})"},
      {{200, R"({})"}, R"({"email":""})"},
      {{200, R"({"email":"x@y.z","plan":"pro"})"}, R"({"email":"x@y.z"})"},
      {{401, "{}"}, managed::kExpiredText},
      {{429, "{}"}, managed::kBusyText},
      {{500, "{}"}, managed::kUnreachableText},
      {{200, "oops"}, "parse: "},
  };
  for (const auto& [reply, text] : cases) {
    SCOPED_TRACE(reply.body);
    std::size_t before = service.seen("GET", "/functions/v1/account-status").size();
    service.on("GET /functions/v1/account-status", {reply});
    auto answer = test_support::dispatch_call("managed_account_status", json::object());
    EXPECT_EQ(answer.ok, reply.status == 200 && text.starts_with("{"));
    EXPECT_TRUE(answer.text.starts_with(text)) << answer.text;
    EXPECT_EQ(service.seen("GET", "/functions/v1/account-status").size(), before + 1);
  }
}

// --- public configuration and the unconfigured build

TEST(HostedConfig, EnabledProviders) {
  Service service;
  ScopedEnv base(managed::kBaseUrlEnv, service.server.url());
  ScopedEnv key(managed::kAnonKeyEnv, kAnonKey);
  const std::pair<Reply, std::string> cases[] = {
      {{200, R"({"enabledProviders":["google",1,"azure"]})"}, R"(["google","azure"])"},
      {{200, R"({"enabledProviders":[]})"}, R"(["google"])"},
      {{200, R"({"enabledProviders":"azure"})"}, R"(["google"])"},
      {{200, R"({})"}, R"(["google"])"},
      {{404, "nope"}, R"(["google"])"},
      {{299, R"({"enabledProviders":["azure"]})"}, R"(["azure"])"},
      {{300, R"({"enabledProviders":["azure"]})"}, R"(["google"])"},
  };
  for (const auto& [reply, text] : cases) {
    SCOPED_TRACE(reply.body);
    service.on("GET /functions/v1/public-config", {reply});
    auto answer = test_support::dispatch_call("managed_enabled_providers", json::object());
    EXPECT_EQ(answer.ok, true);
    EXPECT_EQ(answer.text, text);
  }
  EXPECT_EQ(test_support::dispatch_call("managed_service_configured", json::object()).text, "true");
  auto config = service.seen("GET", "/functions/v1/public-config").back();
  EXPECT_EQ(config.header("apikey"), kAnonKey);
  EXPECT_EQ(config.header("authorization"), "<absent>");
}

TEST(HostedConfig, ABuildWithoutAServiceSaysSoAndSendsNothing) {
  ScopedEnv none(managed::kBaseUrlEnv, nullptr);
  ASSERT_FALSE(managed::service()) << "this build has a hosted service configured";
  EXPECT_FALSE(managed::has_managed_session());
  auto providers = test_support::dispatch_call("managed_enabled_providers", json::object());
  EXPECT_EQ(providers.text, "[]");
  EXPECT_EQ(test_support::dispatch_call("managed_service_configured", json::object()).text,
            "false");
  for (const char* command : {"managed_account_status", "managed_request_code"}) {
    auto answer = test_support::dispatch_call(command, {{"email", "a@b.c"}});
    EXPECT_EQ(answer.ok, false) << command;
    EXPECT_EQ(answer.text, managed::kNotConfiguredText) << command;
  }
  auto signin = test_support::dispatch_call("managed_oauth_signin", {{"provider", "google"}});
  EXPECT_EQ(signin.text, managed::kNotConfiguredText);
  auto answer = managed::call_managed("i", "x");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), managed::kNotConfiguredText);
  EXPECT_EQ(std::string(managed::kNotConfiguredText).find("not signed in"), std::string::npos);
}

TEST(HostedConfig, OnlyHttpsOrLoopbackOverridesAreTaken) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://svc.example.com/", "https://svc.example.com"},
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"http://localhost:9", "http://localhost:9"},
      {"http://svc.example.com", nullptr},
      {"ftp://127.0.0.1", nullptr},
      {"https://svc.example.com/x?y", nullptr},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    ScopedEnv base(managed::kBaseUrlEnv, value);
    auto found = managed::service();
    if (!expected) {
      // Ignored: the build's own value (none in test builds) stays.
      EXPECT_FALSE(found && found->base_url == value);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->base_url, expected);
  }
}

}  // namespace
