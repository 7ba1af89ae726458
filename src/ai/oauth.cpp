/*
 * Provides the local half of a browser sign-in: random secrets, the address to open and a small
 * HTTP listener that catches the browser's return. The secrets and the listener come first, since
 * the port and state go into the redirect address and the challenge into the authorize address.
 * await_callback then runs one poll loop on the calling thread over the listener and its
 * connections. The first request with the right state ends the wait; others are refused and the
 * wait goes on. The loop closes the listener when it returns, so a listener serves one wait.
 */
#include "ai/oauth.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <sodium.h>

#include "base/text.hpp"
#include "base/try.hpp"

namespace oauth {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest single sleep in a poll, so that the stop flag and the time limits are looked at
// about ten times a second without traffic.
constexpr milliseconds kPollSlice{100};
constexpr milliseconds kReadLimit{10'000};
constexpr std::size_t kLineLimit = 8192;

std::string system_text(int error) {
  return std::strerror(error);
}

std::string base64url(const unsigned char* bytes, std::size_t size) {
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The length macro counts the closing zero byte, which the resize drops: 32 bytes take a buffer
  // of 44 and give 43 characters.
  std::string out(sodium_base64_ENCODED_LEN(size, kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, kVariant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

constexpr std::size_t kMaxClients = 16;

int remaining_ms(Clock::time_point until) {
  // With 2500 ms left this gives 100, with 30 it gives 30, and for a time gone by 0; a negative
  // number would make poll wait without end.
  auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
  return static_cast<int>(std::clamp(left, milliseconds(0), kPollSlice).count());
}

// 32 bytes from the system's secure random source, base64url without padding.
std::expected<std::string, std::string> random_token() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // The call may be interrupted or bring fewer bytes than asked for, so the loop goes on from
    // where it stopped.
    ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("random: " + system_text(errno));
    filled += static_cast<std::size_t>(n);
  }
  std::string token = base64url(bytes, sizeof bytes);
  // Wipes the raw bytes in a way the optimiser does not remove, as it might a plain memset here.
  sodium_memzero(bytes, sizeof bytes);
  return token;
}

// One open connection to the listener and the start of its request as read so far.
struct Client {
  // Has no destructor behind it: await_callback must close it or pass it to refuse, once.
  int fd = -1;
  Clock::time_point until;
  std::string head;
  bool readable = false;
};

// Reads what has arrived; true once the request line is complete: a line feed, 8 KiB, the end of
// the stream or a failure.
bool read_more(Client& client) {
  char buffer[kLineLimit];
  while (true) {
    // The size asked for is never zero, because a full head has already returned true. With 8000
    // bytes held, at most 192 more are read.
    ssize_t n = ::read(client.fd, buffer, kLineLimit - client.head.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) return true;
    client.head.append(buffer, static_cast<std::size_t>(n));
    if (client.head.find('\n') != std::string::npos || client.head.size() >= kLineLimit)
      return true;
  }
}

// Up to and including the first line feed; nothing when it is not valid UTF-8.
std::string request_line(std::string head) {
  if (std::size_t lf = head.find('\n'); lf != std::string::npos) head.resize(lf + 1);
  // An empty line has no words, so parse_request_line turns it down.
  if (text::to_valid_utf8(head) != head) return {};
  return head;
}

bool same_secret(std::string_view given, std::string_view expected) {
  // The sizes are compared first because sodium_memcmp reads expected.size() bytes from both
  // sides. Its time does not depend on where the bytes differ.
  return !expected.empty() && given.size() == expected.size() &&
         sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

std::string page(bool signed_in) {
  std::string body = "<body style=\"font-family:sans-serif;text-align:center;padding-top:3rem\">";
  body += signed_in ? "<h2>You're signed in to Parvelin</h2><p>You can close this tab and return "
                      "to the app.</p>"
                    : "<h2>Sign-in didn't complete</h2><p>Return to the app and try again.</p>";
  body += "</body>";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The 10 counts "Forbidden" and its line feed and is written by hand, so it has to change with the
// text.
constexpr std::string_view kRefusal =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
    "10\r\nConnection: close\r\n\r\nForbidden\n";

// Writes the reply within half a second, then lets the browser finish sending before the close,
// which would otherwise reset the connection and hide the page.
void reply(int fd, std::string_view bytes) {
  // One limit for both halves: time spent on sending is missing from the draining.
  auto until = Clock::now() + milliseconds(500);
  std::size_t sent = 0;
  while (sent < bytes.size() && Clock::now() < until) {
    // Without MSG_NOSIGNAL, writing to a connection the browser has closed would raise SIGPIPE,
    // which by default ends the process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, remaining_ms(until));
      continue;
    }
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(until)) <= 0) continue;
    if (::read(fd, sink, sizeof sink) <= 0) break;
  }
}

// A request that does not carry the flow's secret: a refusal, never waited on, then the close.
void refuse(int fd) {
  (void)::send(fd, kRefusal.data(), kRefusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

}  // namespace

std::expected<Pkce, std::string> gen_pkce() {
  Pkce pair;
  pair.verifier = TRY(random_token());
  // Made from the verifier's text, not from the random bytes behind it. The challenge travels in
  // the browser address, the verifier only with the exchange.
  pair.challenge = s256(pair.verifier);
  return pair;
}

std::expected<std::string, std::string> gen_state() {
  return random_token();
}

std::string s256(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return base64url(digest, sizeof digest);
}

std::string encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Made unsigned first: where char is signed, a byte such as 0xC3 would be negative and index
    // kHex out of range. Each byte is escaped alone, so a space gives %20 and é in UTF-8 gives
    // %C3%A9.
    auto byte = static_cast<unsigned char>(c);
    bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                byte == '~';
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

std::string build_authorize_url(std::string_view base_url, std::string_view provider,
                                std::string_view redirect, std::string_view challenge,
                                const std::optional<std::string>& login_hint) {
  std::string url(base_url);
  // The redirect is encoded as a whole, so that its own "?" and "=" stay inside the value.
  url += "/auth/v1/authorize?provider=" + encode(provider) + "&redirect_to=" + encode(redirect) +
         "&code_challenge=" + encode(challenge) +
         "&code_challenge_method=S256&prompt=" + encode("select_account");
  if (login_hint) url += "&login_hint=" + encode(*login_hint);
  return url;
}

Listener::~Listener() {
  close();
}

// The source is left with -1, so the socket keeps a single owner and is closed once.
Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

// May be called again: await_callback closes the listener early, and the destructor then finds -1
// and does nothing.
void Listener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<Listener, std::string> bind_loopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("bind: " + system_text(errno));
  auto fail = [fd](const char* what) {
    // Built before the close, which may overwrite errno.
    std::string text = what + system_text(errno);
    ::close(fd);
    return std::unexpected(std::move(text));
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below tells which one.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)
    return fail("bind: ");
  socklen_t length = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return fail("addr: ");
  // Non-blocking, so that the accept loop gets EAGAIN when no connection is waiting instead of
  // stopping there past the deadline.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail("nonblocking: ");
  return Listener(fd, ntohs(addr.sin_port));
}

std::string redirect_address(int port, std::string_view state) {
  return "http://127.0.0.1:" + std::to_string(port) + "/callback?state=" + encode(state);
}

std::expected<CallbackParams, std::string> parse_request_line(std::string_view line) {
  // For "GET /callback?state=s1&code=c1 HTTP/1.1" the second word is the target, its query is
  // "state=s1&code=c1", and the result has state s1 and code c1.
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t start = at;
    std::size_t next = at;
    auto cp = text::next_code_point(line, next);
    if (cp && text::is_white_space(*cp)) {
      at = next;
      continue;
    }
    at = next;
    while (at < line.size()) {
      std::size_t probe = at;
      auto c = text::next_code_point(line, probe);
      if (c && text::is_white_space(*c)) break;
      at = probe;
    }
    words.push_back(line.substr(start, at - start));
  }
  if (words.size() < 2 || words[0] != "GET") return std::unexpected(std::string("bad callback"));
  std::string_view target = words[1];
  std::size_t question = target.find('?');
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  CallbackParams params;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t eq = piece.find('=');
    // A piece without "=" is passed over, while "code=" sets an empty code. Of a repeated key the
    // last value counts, and values keep their percent escapes.
    if (eq == std::string_view::npos) continue;
    std::string_view key = piece.substr(0, eq);
    std::string value(piece.substr(eq + 1));
    if (key == "code") params.code = std::move(value);
    if (key == "error") params.error = std::move(value);
    if (key == "state") params.state = std::move(value);
  }
  return params;
}

std::expected<CallbackParams, std::string> await_callback(Listener& listener,
                                                          std::string_view state, milliseconds wait,
                                                          const std::atomic<bool>& done) {
  const auto deadline = Clock::now() + wait;
  std::vector<Client> clients;
  auto finish = [&](std::expected<CallbackParams, std::string> outcome) {
    for (const Client& client : clients)
      ::close(client.fd);
    listener.close();
    return outcome;
  };
  std::vector<pollfd> watched;
  while (true) {
    if (done.load()) return finish(std::unexpected(std::string("canceled")));
    if (Clock::now() >= deadline) return finish(std::unexpected(std::string("timeout")));
    // Slot 0 is the listener and client i has slot i + 1; the list is rebuilt each round because
    // clients come and go.
    watched.assign(1, pollfd{listener.fd(), POLLIN, 0});
    for (const Client& client : clients)
      watched.push_back(pollfd{client.fd, POLLIN, 0});
    if (::poll(watched.data(), watched.size(), remaining_ms(deadline)) < 0 && errno != EINTR)
      std::this_thread::sleep_for(kPollSlice);
    // Copied before anything is erased, since an erase shifts the clients away from their slots. A
    // hang-up counts too: the read then finds the end.
    for (std::size_t i = 0; i < clients.size(); ++i)
      clients[i].readable = watched[i + 1].revents != 0;

    // Requests that have arrived first; a client that is slow or silent past its time is let go.
    for (auto it = clients.begin(); it != clients.end();) {
      // A client out of time counts as complete, so its unfinished line is judged as it stands.
      const bool complete = (it->readable && read_more(*it)) || Clock::now() >= it->until;
      if (!complete) {
        ++it;
        continue;
      }
      auto params = parse_request_line(request_line(std::move(it->head)));
      // The state is demanded of error callbacks as well, so a stray request cannot end the wait.
      if (params && params->state && same_secret(*params->state, state)) {
        // Taken off the list before the reply, so that finish does not close the same descriptor
        // again.
        const int fd = it->fd;
        clients.erase(it);
        reply(fd, page(!params->error && params->code));
        ::close(fd);
        return finish(std::move(*params));
      }
      refuse(it->fd);
      it = clients.erase(it);
    }

    if (!(watched[0].revents & POLLIN)) continue;
    // The bound brings the loop back to the stop flag and the deadline even while connections keep
    // arriving.
    for (std::size_t taken = 0; taken < kMaxClients; ++taken) {
      int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return finish(std::unexpected("accept: " + system_text(errno)));
      }
      // Full: the connection open longest makes room.
      if (clients.size() >= kMaxClients) {
        refuse(clients.front().fd);
        clients.erase(clients.begin());
      }
      // Read from the next round on, when it has a slot. With 4 seconds left to the deadline it
      // gets those 4, not the full 10.
      clients.push_back(Client{fd, std::min(deadline, Clock::now() + kReadLimit), {}, false});
    }
  }
}

}  // namespace oauth
