// A small blocking HTTP client over libcurl, shared by the AI providers: one fresh easy handle per
// request, a whole-request time-out, a cap on the body kept in memory, http and https only,
// redirects never followed.
// Threads: any thread but the main one; every request blocks its caller until the answer or the
// time-out (the commands reach it through blocking::run).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct Header {
  std::string name;
  std::string value;
};

// One field of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename{};
  std::optional<std::string> content_type{};  // "type/subtype[; params]"
};

// Takes a body as it arrives instead of Response::body (then left empty): `start` once with the
// final status and the announced length (nothing when the server sent none), then `chunk` per
// piece; false from either stops the transfer, a Read error.
struct BodySink {
  std::function<bool(long status, std::optional<std::uint64_t> length)> start;
  std::function<bool(std::string_view chunk)> chunk;
};

// The body cap of a request that sets none: enough for account and session answers.
inline constexpr std::size_t kDefaultMaxBody = 1u << 20;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers{};
  std::string body{};            // sent as is when `form` is empty
  std::vector<FormPart> form{};  // a multipart body, with its own content type and boundary
  std::chrono::milliseconds timeout{30'000};
  const BodySink* sink = nullptr;
  // Time allowed for the connection alone; libcurl's default when unset.
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // Reuses connections, DNS answers and TLS sessions of earlier requests that set this too.
  bool shared_connections = false;
  // The longest body kept in Response::body, whatever the status; a longer one (announced or
  // arriving) ends the request with a Read error marked too_large. Not applied to a sink.
  std::size_t max_body = kDefaultMaxBody;
};

struct Response {
  long status = 0;
  std::string body;
  std::vector<Header> headers;  // of the final response, in arrival order
};

// Where a request failed: building the handle, before a response arrived (connect, TLS, send,
// time-out), while its body was arriving, or in a multipart part given by the caller.
enum class Stage { Setup, Send, Read, Part };

struct Error {
  Stage stage;
  std::string message;  // libcurl's own description, or ours for refused input
  // No connection to the server could be made (name resolution, refused, connect time-out).
  bool no_connection = false;
  // The body was longer than the request's max_body; what had arrived is dropped.
  bool too_large = false;
};

// Performs one request. Any status is a response; only transport failures and a body over the
// cap are errors (the memory of a refused body is given back to the system). Header
// names or values with control characters are refused before anything is sent. A method other
// than POST with an empty body sends no body at all. A header with an empty value removes that
// header from what libcurl would add on its own.
std::expected<Response, Error> send(const Request& request);

// The first header of that name (ASCII case-insensitive), if any.
std::optional<std::string> header(const Response& response, std::string_view name);

// "401 Unauthorized": the code and its registered reason phrase; "529 <unknown status code>" for
// a code without one. The server's own phrase is never used.
std::string status_text(long status);

// The override in `env_var` when it is acceptable, else `default_url`; trailing slashes are
// dropped. A set but unacceptable value is ignored with one line on standard error.
std::string base_url(const char* env_var, std::string_view default_url);

// The URL without trailing slashes when it is https://<host>[...], or http:// to 127.0.0.0/8,
// localhost or [::1]; nothing for anything else (user info, white space and control characters
// included).
std::optional<std::string> acceptable_base_url(std::string_view url);

// Whether the URL's host is a loopback address or localhost.
bool is_loopback_url(std::string_view url);

}  // namespace http
