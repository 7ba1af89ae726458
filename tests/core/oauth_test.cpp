/*
 * Tests the browser sign-in from its small parts up to the whole flow. The OAuthPieces tests call
 * the oauth functions directly and play the browser with plain sockets against the loopback
 * listener. The BrowserSignIn tests start managed_oauth_signin against a fake HTTP service and a
 * host that records events. They take the authorize URL from the first recorded event, read the
 * listener's port and the flow's secret out of it, send a callback there, and then wait for the
 * single oauth-result event.
 */
#include "ai/oauth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/managed.hpp"
#include "ai/managed_account.hpp"
#include "ai/managed_session.hpp"
#include "desktop/window.hpp"
#include "fake_http.hpp"
#include "support.hpp"

namespace {

using json = nlohmann::json;
using test_support::ScopedEnv;

// Connects to 127.0.0.1:port; -1 when refused.
int connect_to(int port) {
  // The caller owns the returned descriptor and must close it. The tests also use the -1 result as
  // proof that a listener has closed its port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `bytes` as the browser would and gives everything the listener answered.
std::string browse(int port, const std::string& bytes) {
  int fd = connect_to(port);
  if (fd < 0) return "<refused>";
  (void)!::write(fd, bytes.data(), bytes.size());
  std::string reply;
  char buf[4096];
  ssize_t n;
  // Reads until the listener closes the connection or the read fails, so a listener that answered
  // but kept the connection open would block the test here.
  while ((n = ::read(fd, buf, sizeof buf)) > 0)
    reply.append(buf, std::size_t(n));
  ::close(fd);
  return reply;
}

// The body of an HTTP reply, checked against its Content-Length.
std::string page_of(const std::string& reply) {
  std::size_t head = reply.find("\r\n\r\n");
  EXPECT_NE(head, std::string::npos) << reply;
  // ASSERT macros need a function returning void, so a missing header end is recorded above and
  // left by hand; otherwise head + 4 would be computed from npos.
  if (head == std::string::npos) return {};
  std::smatch length;
  std::string header = reply.substr(0, head);
  EXPECT_TRUE(std::regex_search(header, length, std::regex("Content-Length: (\\d+)"))) << header;
  std::string body = reply.substr(head + 4);
  // When the header is absent the capture is an empty string, so this comparison fails too instead
  // of reading a bad match.
  EXPECT_EQ(std::to_string(body.size()), length[1].str());
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  return body;
}

// --- the pieces

TEST(OAuthPieces, PkceIsRandomAndItsChallengeIsS256) {
  // RFC 7636, appendix B.
  EXPECT_EQ(oauth::s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto a = oauth::gen_pkce();
  auto b = oauth::gen_pkce();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->verifier, b->verifier);
  for (const auto& pair : {*a, *b}) {
    // 43 characters is the length of 32 bytes in unpadded base64url: 256 bits at 6 bits a
    // character is 42.7, rounded up.
    EXPECT_TRUE(std::regex_match(pair.verifier, std::regex("[A-Za-z0-9_-]{43}"))) << pair.verifier;
    EXPECT_EQ(pair.challenge, oauth::s256(pair.verifier));
  }
  auto state = oauth::gen_state();
  auto other = oauth::gen_state();
  ASSERT_TRUE(state && other);
  EXPECT_NE(*state, *other);
  EXPECT_TRUE(std::regex_match(*state, std::regex("[A-Za-z0-9_-]{43}"))) << *state;
}

TEST(OAuthPieces, AuthorizeUrlEncodesEveryValue) {
  // A space becomes %20 and a plus %2B, so neither can be mistaken for the other; é is encoded as
  // its two UTF-8 bytes, C3 and A9.
  EXPECT_EQ(oauth::encode("aZ09-._~ +/:é"), "aZ09-._~%20%2B%2F%3A%C3%A9");
  const std::string redirect = oauth::redirect_address(4711, "St_-8");
  EXPECT_EQ(redirect, "http://127.0.0.1:4711/callback?state=St_-8");
  // The redirect address is encoded as one value: its own ? and = turn into %3F and %3D, which
  // keeps state inside redirect_to instead of making it a parameter of the authorize URL.
  const std::string start =
      "https://svc.test/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1%"
      "3A4711%2Fcallback%3Fstate%3DSt_-8&code_challenge=CH_-x&code_challenge_method=S256&prompt="
      "select_account";
  EXPECT_EQ(
      oauth::build_authorize_url("https://svc.test", "google", redirect, "CH_-x", std::nullopt),
      start);
  // The hint comes last and has three cases: nullopt leaves the parameter out, a text is encoded,
  // and an empty text still gives "login_hint=".
  EXPECT_EQ(oauth::build_authorize_url("https://svc.test", "google", redirect, "CH_-x",
                                       std::string("a+b c")),
            start + "&login_hint=a%2Bb%20c");
  EXPECT_EQ(
      oauth::build_authorize_url("https://svc.test", "google", redirect, "CH_-x", std::string()),
      start + "&login_hint=");
}

TEST(OAuthPieces, RequestLineTable) {
  using std::nullopt;
  struct Case {
    const char* line;
    bool ok;
    std::optional<std::string> code, error, state;
  };
  // The rows fix the parsing rules. The path is not checked and the HTTP version may be missing.
  // Values stay percent-encoded, so a%20b is kept as it is. A repeated key takes its last value, a
  // value is split off at the first =, and keys and the method are case-sensitive. A line without
  // any known key is still a valid request with three empty fields.
  const Case cases[] = {
      {"GET /callback?code=abc&lang=en HTTP/1.1\r\n", true, "abc", nullopt, nullopt},
      {"GET /elsewhere?code=abc HTTP/1.1", true, "abc", nullopt, nullopt},
      {"GET /x?error=access_denied HTTP/1.1", true, nullopt, "access_denied", nullopt},
      {"GET /callback?error=a%20b&code=c", true, "c", "a%20b", nullopt},
      {"GET /callback?code=1&code=2&flag&Code=3", true, "2", nullopt, nullopt},
      {"GET /callback?code=a=b+c", true, "a=b+c", nullopt, nullopt},
      {"GET /callback?state=s1&code=c&state=s%202", true, "c", nullopt, "s%202"},
      {"GET /callback HTTP/1.1", true, nullopt, nullopt, nullopt},
      {"  GET   /callback?code=x  ", true, "x", nullopt, nullopt},
      {"POST /callback?code=x HTTP/1.1", false, nullopt, nullopt, nullopt},
      {"get /callback?code=x", false, nullopt, nullopt, nullopt},
      {"GET", false, nullopt, nullopt, nullopt},
      {"", false, nullopt, nullopt, nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto params = oauth::parse_request_line(c.line);
    // Fatal on a mismatch, because the lines below read either the error or the value and only one
    // of them exists.
    ASSERT_EQ(params.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(params.error(), "bad callback");
      continue;
    }
    EXPECT_EQ(params->code, c.code);
    EXPECT_EQ(params->error, c.error);
    EXPECT_EQ(params->state, c.state);
  }
}

// The status line of an HTTP reply.
std::string status_of(const std::string& reply) {
  // Without a line end, find gives npos and the whole reply is returned, so "<refused>" from
  // browse shows up unchanged in a failure message.
  return reply.substr(0, reply.find("\r\n"));
}

TEST(OAuthPieces, TheWaitEndsByDeadlineOrCancel) {
  std::atomic<bool> done{false};
  {
    auto listener = oauth::bind_loopback();
    ASSERT_TRUE(listener) << listener.error();
    // A connection that never sends a line does not end the wait either.
    int silent = connect_to(listener->port());
    ASSERT_GE(silent, 0);
    // The silent client is already connected when the wait starts, so the 300 ms deadline has to
    // hold while a connection is open with nothing to read.
    auto waited = oauth::await_callback(*listener, "st", std::chrono::milliseconds(300), done);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "timeout");
    EXPECT_EQ(connect_to(listener->port()), -1);  // closed with the wait
    ::close(silent);
  }
  {
    auto listener = oauth::bind_loopback();
    ASSERT_TRUE(listener);
    // The flag is set before the wait begins, so the expected result is "canceled" straight from
    // the start and not a timeout after 30 seconds.
    std::atomic<bool> cancel{true};
    auto waited = oauth::await_callback(*listener, "st", std::chrono::seconds(30), cancel);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "canceled");
  }
}

// Only the request that brings the flow's secret back ends the wait; everything before it is
// refused, served side by side with a client that connects and says nothing.
TEST(OAuthPieces, OnlyTheRequestWithTheSecretEndsTheWait) {
  const std::string state = "Zm9vYmFyYmF6cXV4cXV1eHF1dXhxdXV4cXV1eHF1dXg";
  std::atomic<bool> done{false};
  struct Case {
    std::string sent;
    bool accepted;
  };
  // The near misses matter most: a secret one character short, one character long, and the right
  // one followed by an empty state, which replaces it because the last value of a repeated key
  // counts. The accepted row must stay last, since it ends the wait and a later request would find
  // the port closed.
  const Case cases[] = {
      {"GET /callback?code=ATTACKERCODE&state=WRONG HTTP/1.1\r\n\r\n", false},
      {"GET /callback?code=ATTACKERCODE HTTP/1.1\r\n\r\n", false},
      {"GET /callback?code=x&state=" + state.substr(0, 42) + " HTTP/1.1\r\n\r\n", false},
      {"GET /callback?code=x&state=" + state + "A HTTP/1.1\r\n\r\n", false},
      {"GET /callback?code=x&state=" + state + "&state= HTTP/1.1\r\n\r\n", false},
      {"POST /callback?code=x&state=" + state + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false},
      {"\xff\xfe /callback?code=x&state=" + state + " HTTP/1.1\r\n\r\n", false},
      {"garbage\r\n\r\n", false},
      {"GET /callback?code=abc&state=" + state + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
  };
  auto listener = oauth::bind_loopback();
  ASSERT_TRUE(listener);
  const int port = listener->port();
  // Written by the waiting thread and read after the join. The outer optional tells whether the
  // wait returned at all, the inner expected how it ended.
  std::optional<std::expected<oauth::CallbackParams, std::string>> waited;
  std::thread wait(
      [&] { waited = oauth::await_callback(*listener, state, std::chrono::seconds(60), done); });
  int idle = connect_to(port);  // holds a connection open without a word
  ASSERT_GE(idle, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    std::string reply = browse(port, c.sent);
    if (c.accepted) {
      EXPECT_NE(page_of(reply).find("You're signed in to Parvelin"), std::string::npos) << reply;
    } else {
      EXPECT_EQ(status_of(reply), "HTTP/1.1 403 Forbidden") << reply;
    }
  }
  wait.join();
  ::close(idle);
  ASSERT_TRUE(waited.has_value());
  // The listener is gone and the idle client did not hold up the join, so what remains is to check
  // that the refused codes left no trace in the result.
  ASSERT_TRUE(waited->has_value()) << waited->error();
  EXPECT_EQ((*waited)->code, "abc");
  EXPECT_EQ(connect_to(port), -1);  // closed once the right request was served
}

TEST(OAuthPieces, TheRightRequestsOwnOutcomeEndsTheWait) {
  std::atomic<bool> done{false};
  struct Case {
    std::string query;
    std::optional<std::string> code, error;
    bool signed_in_page;
  };
  const Case cases[] = {
      {"code=abc", "abc", std::nullopt, true},
      {"error=access_denied", std::nullopt, "access_denied", false},
      {"lang=en", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto listener = oauth::bind_loopback();
    ASSERT_TRUE(listener);
    int port = listener->port();
    std::string reply;
    // Here the browser runs in the thread and the wait on the test's own. The listener is bound
    // already, so a connection made before await_callback is entered waits in the socket's queue.
    std::thread browser(
        [&] { reply = browse(port, "GET /callback?" + c.query + "&state=st HTTP/1.1\r\n\r\n"); });
    auto waited = oauth::await_callback(*listener, "st", std::chrono::seconds(30), done);
    browser.join();
    // A declined sign-in or a missing code is still a successful wait: the request brought the
    // right secret, and its outcome is carried in the params.
    ASSERT_TRUE(waited) << waited.error();
    EXPECT_EQ(waited->code, c.code);
    EXPECT_EQ(waited->error, c.error);
    // page_of also demands status 200, so all three outcomes are answered with a normal page and
    // differ only in its text.
    std::string page = page_of(reply);
    EXPECT_EQ(page.find("You're signed in to Parvelin") != std::string::npos, c.signed_in_page)
        << page;
  }
}

// --- the flow, with a fake service and a recording host

struct Events {
  // Guards the fields below, since the flow calls the host while the test is waiting for results.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, json>> all;
  std::vector<std::string> opened;
  // When set, open_url fails with this text and the URL is not added to opened.
  std::optional<std::string> open_failure;

  // Both callbacks capture this, so the Events object must outlive every flow started with its
  // host. That is why the tests wait for a result before they leave.
  managed::OAuthHost host() {
    return {[this](std::string_view event, const json& payload) {
              std::lock_guard lock(mutex);
              all.emplace_back(std::string(event), payload);
              cv.notify_all();
            },
            [this](std::string_view url) -> std::expected<void, std::string> {
              std::lock_guard lock(mutex);
              if (open_failure) return std::unexpected(*open_failure);
              opened.emplace_back(url);
              return {};
            }};
  }
  // The results seen within `limit`, waiting for the first one.
  std::vector<json> results(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    // Must be called with the mutex held; wait_for holds it whenever it evaluates the condition.
    auto count = [this] {
      std::vector<json> out;
      for (auto& [name, payload] : all)
        if (name == "oauth-result") out.push_back(payload);
      return out;
    };
    // Returns at the first result, not after the full limit, so a second one that comes later is
    // missed unless the caller asks again. A limit of zero just looks at what has arrived.
    cv.wait_for(lock, limit, [&] { return !count().empty(); });
    return count();
  }
  std::string url() {
    std::lock_guard lock(mutex);
    // Relies on the authorize URL being the first event of a flow and on its payload being a plain
    // string.
    return all.empty() ? std::string() : all.front().second.get<std::string>();
  }
};

// Matches the encoded form of the redirect address. Group 1 is the port and group 2 the secret;
// the closing & makes sure that the 43 characters are the whole value.
const std::regex kRedirect(
    "redirect_to=http%3A%2F%2F127\\.0\\.0\\.1%3A(\\d+)%2Fcallback%3Fstate%3D([A-Za-z0-9_-]{43})&");

int redirect_port(const std::string& url) {
  std::smatch found;
  if (!std::regex_search(url, found, kRedirect)) return -1;
  return std::stoi(found[1].str());
}

// The secret the browser brings back.
std::string redirect_state(const std::string& url) {
  std::smatch found;
  if (!std::regex_search(url, found, kRedirect)) return "<absent>";
  return found[2].str();
}

std::string param(const std::string& url, const std::string& name) {
  std::smatch value;
  // The leading ? or & and the = after the name pin down a whole parameter, so code_challenge does
  // not match code_challenge_method. The value is returned still encoded.
  if (!std::regex_search(url, value, std::regex("[?&]" + name + "=([^&]*)"))) return "<absent>";
  return value[1].str();
}

bool in_test_desktop() {
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") && std::getenv("TEST_DESKTOP_DIR");
}

// Starts each test signed out and with the service address pointing at the fake server. The two
// overrides are optionals because server.url() is first read in SetUp; declared last, they are
// destroyed before the server and the events.
class BrowserSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    forget();
    base_.emplace(managed::kBaseUrlEnv, server.url());
    key_.emplace(managed::kAnonKeyEnv, "anon-key.test");
  }
  void TearDown() override { forget(); }
  static void forget() {
    ScopedEnv none(managed::kBaseUrlEnv, nullptr);
    // Outside the test desktop sign-out is not called at all, so a run there leaves the user's own
    // stored session alone.
    if (in_test_desktop()) managed::managed_sign_out_impl();
  }

  fake_http::Server server;
  Events events;

 private:
  std::optional<ScopedEnv> base_, key_;
};

// An attacker's callbacks (a code of its own with a wrong secret, none at all) and an idle
// connection come first; only the browser's code is exchanged, with one result.
TEST_F(BrowserSignIn, OnlyTheBrowsersCodeIsExchangedWithTheVerifierOfTheChallenge) {
  if (!in_test_desktop()) GTEST_SKIP() << "needs the test desktop's Secret Service";
  server.answer([](const fake_http::Seen& seen, httplib::Response& res) {
    res.set_header("Connection", "close");
    // The token request gets a session; any other path gets the account with its email, which ends
    // up in the result below.
    if (seen.path == "/auth/v1/token")
      res.set_content(R"({"access_token":"at","refresh_token":"rt","expires_in":3600})",
                      "application/json");
    else
      res.set_content(R"({"email":"g@example.com"})", "application/json");
  });
  ASSERT_TRUE(managed::managed_oauth_signin(events.host(), "google", std::nullopt));
  const std::string url = events.url();
  ASSERT_EQ(events.opened, std::vector<std::string>{url});
  // regex_match has to cover the whole URL, so ending at select_account also proves that no
  // login_hint was added. The dots of the server address are escaped first to match only
  // themselves.
  EXPECT_TRUE(std::regex_match(
      url,
      std::regex(std::regex_replace(server.url(), std::regex("[.]"), "\\.") +
                 "/auth/v1/authorize\\?provider=google&redirect_to=http%3A%2F%2F127\\.0\\.0\\.1%"
                 "3A\\d+%2Fcallback%3Fstate%3D[A-Za-z0-9_-]{43}&code_challenge=[A-Za-z0-9_-]{43}&"
                 "code_challenge_method=S256&prompt=select_account")))
      << url;

  const int port = redirect_port(url);
  // The last of these shows that a reported refusal needs the secret as well: without it,
  // error=access_denied cannot end the user's sign-in.
  for (const char* forged : {"GET /callback?code=ATTACKERCODE&state=WRONG HTTP/1.1\r\n\r\n",
                             "GET /callback?code=ATTACKERCODE HTTP/1.1\r\n\r\n",
                             "GET /callback?error=access_denied HTTP/1.1\r\n\r\n"}) {
    std::string reply = browse(port, forged);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 403 Forbidden\r\n")) << reply;
  }
  int idle = connect_to(port);
  ASSERT_GE(idle, 0);
  // None of the refused requests may have produced a result, and the flow must still be waiting
  // for the real one.
  EXPECT_TRUE(events.results(std::chrono::milliseconds(300)).empty());

  std::string page =
      page_of(browse(port, "GET /callback?code=abc&lang=en&state=" + redirect_state(url) +
                               " HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(page.find("<h2>You're signed in to Parvelin</h2>"), std::string::npos) << page;
  ::close(idle);

  auto results = events.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], json::parse(R"({"status":"success","message":null,
                                        "account":{"email":"g@example.com"}})"));
  std::vector<fake_http::Seen> exchanges;
  // Filtered by target because the service also sees requests other than the exchange; a refused
  // code that got through would make this more than one.
  for (const auto& s : server.seen())
    if (s.target == "/auth/v1/token?grant_type=pkce") exchanges.push_back(s);
  ASSERT_EQ(exchanges.size(), 1u);
  json body = json::parse(exchanges[0].body);
  EXPECT_EQ(body["auth_code"], "abc");
  // Ties both ends of the flow together: hashing the verifier sent to the service must give the
  // challenge that went out in the URL.
  EXPECT_EQ(oauth::s256(body["code_verifier"].get<std::string>()), param(url, "code_challenge"));
  EXPECT_EQ(exchanges[0].header("authorization"), "<absent>");
  EXPECT_EQ(exchanges[0].header("apikey"), "anon-key.test");
  // The URL passes through the browser, so it may carry only the challenge and not the verifier
  // itself.
  EXPECT_EQ(url.find(body["code_verifier"].get<std::string>()), std::string::npos);
  EXPECT_TRUE(managed::has_managed_session());
}

TEST_F(BrowserSignIn, EveryOtherOutcomeIsOneResult) {
  // The service refuses every request, so the row with a code and no error fails at the exchange;
  // the name of its code plays no part.
  server.answer([](const fake_http::Seen&, httplib::Response& res) {
    res.status = 400;
    res.set_header("Connection", "close");
  });
  struct Case {
    std::string line;
    json result;
  };
  const json declined = {{"status", "error"},
                         {"message", "Sign-in was declined (access_denied)."},
                         {"account", nullptr}};
  // Each request target gets the flow's secret appended.
  const Case cases[] = {
      {"GET /x?error=access_denied&state=", declined},
      {"GET /callback?error=a%20b&code=c&state=",
       {{"status", "error"}, {"message", "Sign-in was declined (a%20b)."}, {"account", nullptr}}},
      {"GET /callback?state=",
       {{"status", "error"},
        {"message", "No sign-in code was returned. Please try again."},
        {"account", nullptr}}},
      {"GET /callback?code=refused&state=",
       {{"status", "error"}, {"message", managed::kExchangeFailedText}, {"account", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh recorder for each case, so that the count of results and the first event belong to
    // this flow alone.
    Events run;
    ASSERT_TRUE(managed::managed_oauth_signin(run.host(), "azure", std::string("a+b c")));
    EXPECT_EQ(param(run.url(), "provider"), "azure");
    EXPECT_EQ(param(run.url(), "login_hint"), "a%2Bb%20c");
    std::string reply =
        browse(redirect_port(run.url()), c.line + redirect_state(run.url()) + " HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(page_of(reply).empty());
    auto results = run.results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], c.result);
  }
  EXPECT_FALSE(managed::has_managed_session());
}

TEST_F(BrowserSignIn, CancelEndsTheWaitingFlowButNotALaterOne) {
  managed::managed_oauth_cancel();  // with nothing waiting: no effect on the next start
  ASSERT_TRUE(managed::managed_oauth_signin(events.host(), "google", std::nullopt));
  int port = redirect_port(events.url());
  ASSERT_GT(port, 0);
  // Gives a cancel left over from before the start time to show itself; the zero limit below then
  // looks without waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(events.results(std::chrono::milliseconds(0)).empty());

  managed::managed_oauth_cancel();
  auto results = events.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], json::parse(R"({"status":"canceled","message":null,"account":null})"));
  // The port is already closed when the result is seen, so a late callback finds nobody listening.
  EXPECT_EQ(connect_to(port), -1);
  // results returns as soon as one is there, so this pause is what gives a second result the
  // chance to appear and be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(events.results().size(), 1u);
}

TEST_F(BrowserSignIn, RefusedStartsEmitNoResult) {
  // The name must match exactly: "google" and "azure" start a flow in the other tests, while a
  // different case or an empty name is refused.
  for (const char* provider : {"microsoft", "Google", ""}) {
    auto started = managed::managed_oauth_signin(events.host(), provider, std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Unsupported sign-in provider.");
  }
  // The provider is checked before anything is announced, so not even the authorize URL event has
  // gone out.
  EXPECT_TRUE(events.all.empty());

  // The browser cannot be started: the URL event has gone out, no result follows.
  events.open_failure = "failed to launch browser: no such program";
  auto started = managed::managed_oauth_signin(events.host(), "google", std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Couldn't open the browser: failed to launch browser: no such program");
  ASSERT_EQ(events.all.size(), 1u);
  EXPECT_EQ(events.all[0].first, "oauth-authorize-url");
  EXPECT_EQ(connect_to(redirect_port(events.url())), -1);
  // With no result to find, this waits the full second, long enough to notice one sent late by the
  // abandoned flow.
  EXPECT_TRUE(events.results(std::chrono::seconds(1)).empty());
}

TEST_F(BrowserSignIn, TheRealBrowserOpenerReceivesTheUrl) {
  const char* log = std::getenv("PARVELIN_XDG_OPEN_LOG");
  if (!log) GTEST_SKIP() << "needs the test desktop's recording xdg-open";
  managed::OAuthHost host = events.host();
  // Only the opener is replaced; events still reach the recorder, which is where the URL is read
  // from, while opened stays empty.
  host.open_url = [](std::string_view url) { return window::open_url(url); };
  ASSERT_TRUE(managed::managed_oauth_signin(host, "google", std::nullopt));
  const std::string url = events.url();
  // The log is searched for the URL as a quoted JSON string, so a cut or extended address does not
  // match. It is polled because the opener may write it after the start has returned.
  EXPECT_TRUE(test_support::eventually(
      [&] { return test_support::read_file(log).find(json(url).dump()) != std::string::npos; }));
  managed::managed_oauth_cancel();
  // Waiting for the canceled result also makes sure that the flow has made its last report before
  // the events it writes to are destroyed.
  ASSERT_EQ(events.results().size(), 1u);
}

}  // namespace
