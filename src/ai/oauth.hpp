// The pieces of a browser sign-in with PKCE and a loopback redirect: the verifier and its S256
// challenge, the flow's secret that the browser brings back in the redirect address, the listener
// on 127.0.0.1, the authorize URL, and the wait for the browser's request with its reply page. The
// verifier never leaves the caller; no request line is logged.
// Threads: any; await_callback blocks its caller until the request, the deadline or `done`.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace oauth {

struct Pkce {
  std::string verifier;   // 32 random bytes, base64url without padding (43 characters)
  std::string challenge;  // base64url(SHA-256(verifier)) without padding
};

// Errors: "random: …" when the system's random source fails.
std::expected<Pkce, std::string> gen_pkce();
// base64url without padding of SHA-256 of `text`.
std::string s256(std::string_view text);

// The secret of one flow: 32 random bytes, base64url without padding. Errors: "random: …".
std::expected<std::string, std::string> gen_state();

// Each byte that is not an ASCII letter, digit or one of "-._~" as %XX (upper-case hex).
std::string encode(std::string_view text);

// base + "/auth/v1/authorize?provider=…&redirect_to=…&code_challenge=…&code_challenge_method=S256
// &prompt=select_account", with "&login_hint=…" when a hint is given (even empty).
std::string build_authorize_url(std::string_view base_url, std::string_view provider,
                                std::string_view redirect, std::string_view challenge,
                                const std::optional<std::string>& login_hint);

// A listening socket on 127.0.0.1 with non-blocking accepts; closed with the object.
class Listener {
 public:
  Listener() = default;
  explicit Listener(int fd, int port) : fd_(fd), port_(port) {}
  ~Listener();
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }
  void close();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Errors: "bind: …", "addr: …", "nonblocking: …" with the system's description.
std::expected<Listener, std::string> bind_loopback();

// "http://127.0.0.1:<port>/callback?state=<state>": the service adds its parameters to the query
// and keeps `state`, so only a browser that followed the authorize URL knows the whole address.
std::string redirect_address(int port, std::string_view state);

struct CallbackParams {
  std::optional<std::string> code;
  std::optional<std::string> error;
  std::optional<std::string> state;
};

// The request line's parameters: the first word must be GET and a target must follow (else "bad
// callback"); "code", "error" and "state" from the query, undecoded, the last one winning.
std::expected<CallbackParams, std::string> parse_request_line(std::string_view line);

// Serves the listener (polling `done` and the deadline every 100 ms) until a GET whose `state`
// equals `state` (compared in constant time) arrives, answers it with a small page, closes the
// listener and gives its parameters. Connections are served side by side, at most 16 open; each
// request line is read within 10 s and 8 KiB. Any other request gets a plain 403 and changes
// nothing. Errors: "canceled" (done was set), "timeout", "accept: …".
std::expected<CallbackParams, std::string> await_callback(Listener& listener,
                                                          std::string_view state,
                                                          std::chrono::milliseconds wait,
                                                          const std::atomic<bool>& done);

}  // namespace oauth
