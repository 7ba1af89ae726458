// The pieces of a browser sign-in with PKCE and a loopback redirect: the verifier and its S256
// challenge, the one-shot listener on 127.0.0.1, the authorize URL, and the wait for the browser's
// request with its reply page. The verifier never leaves the caller; no request line is logged.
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

// "http://127.0.0.1:<port>/callback".
std::string redirect_address(int port);

struct CallbackParams {
  std::optional<std::string> code;
  std::optional<std::string> error;
};

// The request line's parameters: the first word must be GET and a target must follow (else "bad
// callback"); "code" and "error" from the query, undecoded, the last one winning.
std::expected<CallbackParams, std::string> parse_request_line(std::string_view line);

// Waits for the first connection (polling `done` and the deadline every 100 ms), reads its request
// line (at most 8 KiB, within the deadline and 10 s), answers it with a small page and closes the
// listener. Errors: "canceled" (done was set), "timeout", "accept: …", "bad callback".
std::expected<CallbackParams, std::string> await_callback(Listener& listener,
                                                          std::chrono::milliseconds wait,
                                                          const std::atomic<bool>& done);

}  // namespace oauth
