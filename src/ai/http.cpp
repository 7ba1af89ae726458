/*
 * Runs one blocking libcurl transfer per call of send and holds the URL rules for base addresses.
 * send checks the headers, sets up a handle and starts the transfer; libcurl then calls on_header
 * and on_body, which write into HeaderState and BodyState on send's stack, and send turns what
 * they gathered into a Response or an Error. Requests share nothing but the one-time library
 * initialisation and, when they ask for it, the SharedCache. The base address check and the proxy
 * bypass both rest on split_url and is_loopback_host, so they agree on what counts as this
 * machine.
 */
#include "ai/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "base/memory.hpp"

namespace http {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return is_control((unsigned char)c); });
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// RFC 9110 token characters.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

// "type/subtype" optionally followed by ";" and parameters, without control characters.
bool is_media_type(std::string_view s) {
  if (has_control(s)) return false;
  // Without a ";" find gives npos and substr keeps the whole string. "text/plain ; charset=utf-8"
  // leaves "text/plain" after trimming. A second slash, as in "a/b/c", is refused because "/" is
  // not a token character.
  std::size_t params = s.find(';');
  std::string_view essence = s.substr(0, params);
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t'))
    essence.remove_suffix(1);
  std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  return is_token(essence.substr(0, slash)) && is_token(essence.substr(slash + 1));
}

// A header value may carry a horizontal tab but no other control character.
bool is_header_value(std::string_view s) {
  // A carriage return or line feed let through here would end the header line early and turn the
  // rest of the value into headers of its own.
  return std::none_of(s.begin(), s.end(), [](char c) {
    return c != '\t' && is_control(static_cast<unsigned char>(c));
  });
}

// Has to run before the first easy handle is made. With call_once, threads that send their first
// requests at the same moment wait until the one initialisation is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The connection cache of requests with shared_connections, used from several threads at once.
class SharedCache {
 public:
  SharedCache() {
    share_ = curl_share_init();
    // Without a share handle get() returns null, and send then goes ahead with a connection of its
    // own.
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
    // libcurl keeps this address for the lock callbacks, so the object must stay where it was
    // built; the mutex array already rules out copying and moving.
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    for (curl_lock_data data :
         {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
      curl_share_setopt(share_, CURLSHOPT_SHARE, data);
  }
  CURLSH* get() const { return share_; }

 private:
  // One mutex per kind of shared data, so a DNS lookup does not wait for the connection pool. The
  // access mode is ignored: shared reads lock exclusively too.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedCache*>(self)->mutexes_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedCache*>(self)->mutexes_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    return data < CURL_LOCK_DATA_LAST ? static_cast<std::size_t>(data) : 0;
  }
  CURLSH* share_ = nullptr;
  std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

// Never destroyed: a detached request may still use it while the process ends.
CURLSH* shared_cache() {
  static auto* cache = new SharedCache();
  return cache->get();
}

// libcurl results that mean no connection to the server was made.
bool is_no_connection(CURL* handle, CURLcode code) {
  if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
      code == CURLE_COULDNT_CONNECT)
    return true;
  // The same time-out code is given for a server that never accepted and for one that answered too
  // slowly. A connect time still at 0 is taken as the first case.
  if (code != CURLE_OPERATION_TIMEDOUT) return false;
  curl_off_t connected = 0;
  curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
  return connected == 0;
}

// What on_body needs, passed to it as its user pointer. A null sink means that pieces are
// collected in `body` up to `limit`; otherwise they go to the sink, and `body` and `limit` are not
// used.
struct BodyState {
  CURL* handle = nullptr;
  std::string* body = nullptr;
  const BodySink* sink = nullptr;
  bool started = false;
  std::size_t limit = kDefaultMaxBody;
  bool over = false;  // the body went past `limit`
};

// Hands the sink the status and length once, before the first piece (or at the end).
bool start_sink(BodyState& state) {
  if (state.started) return true;
  // Set before the sink is called, so that `start` runs once even if it refuses.
  state.started = true;
  long status = 0;
  curl_off_t length = -1;
  curl_easy_getinfo(state.handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(state.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> announced;
  // libcurl reports -1 when the server announced no length; `announced` then stays empty, which
  // keeps it apart from an announced length of 0.
  if (length >= 0) announced = static_cast<std::uint64_t>(length);
  return state.sink->start(status, announced);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<BodyState*>(user);
  if (!state->sink) {
    // Compared by subtraction, which cannot wrap because the body never grows past the limit. With
    // a limit of 1048576 and 1048000 bytes held, a piece of 576 bytes still fits and one of 577
    // stops the transfer.
    if (size * count > state->limit - state->body->size()) {
      // libcurl reports the abort as a plain write error; this flag lets send tell a body over the
      // cap from other failures.
      state->over = true;
      return CURL_WRITEFUNC_ERROR;
    }
    state->body->append(data, size * count);
    return size * count;
  }
  // The order matters: the sink hears the status before its first piece, and a refused start means
  // that the piece is not delivered.
  if (!start_sink(*state) || !state->sink->chunk(std::string_view(data, size * count)))
    return CURL_WRITEFUNC_ERROR;
  return size * count;
}

// Filled line by line by on_header. `complete` decides whether a failed transfer is reported as
// Read or as Send.
struct HeaderState {
  std::vector<Header> headers;
  long status = 0;
  bool complete = false;  // the header block of a final (non-1xx) response has ended
};

std::string_view trim_http_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<HeaderState*>(user);
  std::string_view line(data, size * count);
  std::string_view content = trim_http_space(line);
  if (line.starts_with("HTTP/")) {
    // A new status line starts a new response (after a 1xx).
    state->headers.clear();
    state->status = 0;
    // Reads the digits after the first space: "HTTP/1.1 200 OK" gives 2, 20, 200 and stops at the
    // next space. The bound of 1000 ends the loop after a fourth significant digit, so a long run
    // of digits cannot overflow.
    std::size_t at = line.find(' ');
    if (at != std::string_view::npos)
      for (++at; at < line.size() && line[at] >= '0' && line[at] <= '9' && state->status < 1000;
           ++at)
        state->status = state->status * 10 + (line[at] - '0');
  } else if (content.empty()) {
    // The blank line ends a header block. After an interim "100 Continue" it leaves `complete`
    // false, so a failure while waiting for the real response still counts as Send.
    if (state->status >= 200) state->complete = true;
  } else if (std::size_t colon = content.find(':'); colon != std::string_view::npos) {
    state->headers.push_back({std::string(trim_http_space(content.substr(0, colon))),
                              std::string(trim_http_space(content.substr(colon + 1)))});
  }
  // Any other count would make libcurl abort the transfer, so skipped lines are reported as
  // consumed too.
  return size * count;
}

std::unexpected<Error> fail(Stage stage, std::string message) {
  return std::unexpected(Error{stage, std::move(message)});
}

// "4 MiB", "512 KiB" or "100 bytes".
std::string size_text(std::size_t bytes) {
  // A larger unit is used only when it divides evenly: 1572864 bytes is not a whole number of MiB
  // and becomes "1536 KiB".
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Authority parts of an http(s) URL.
struct UrlParts {
  std::string scheme;  // lower case
  // A view into the string given to split_url, without the square brackets; it is valid only as
  // long as that string lives.
  std::string_view host;
  bool bracketed = false;
};

std::optional<UrlParts> split_url(std::string_view url) {
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  UrlParts parts;
  for (char c : url.substr(0, sep))
    parts.scheme.push_back(ascii_lower(c));
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port;
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = authority.substr(1, close - 1);
    parts.bracketed = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    std::size_t colon = authority.find(':');
    // With no colon present, substr takes the whole authority as the host.
    parts.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
  }
  if (parts.host.empty() || port.size() > 5) return std::nullopt;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return parts;
}

// Four decimal octets without leading zeros (curl would read "0127" as octal), the first 127.
bool is_loopback_ipv4(std::string_view host) {
  int octets = 0;
  while (true) {
    std::size_t dot = host.find('.');
    std::string_view octet = host.substr(0, dot);
    if (octet.empty() || octet.size() > 3 || (octet.size() > 1 && octet.front() == '0'))
      return false;
    int value = 0;
    for (char c : octet) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (octets == 0 && value != 127)) return false;
    ++octets;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  // "127.1" leaves the loop with two octets and is refused here, as is an address with five.
  // "127.0.0.1." fails earlier, on the empty octet after its last dot.
  return octets == 4;
}

// Compares text only and resolves no names. Of the IPv6 spellings just "::1" matches; the long
// form "0:0:0:0:0:0:0:1" does not.
bool is_loopback_host(const UrlParts& parts) {
  if (parts.bracketed) return parts.host == "::1";
  return iequals(parts.host, "localhost") || is_loopback_ipv4(parts.host);
}

struct Reason {
  long code;
  const char* phrase;
};

// The IANA HTTP status code registry (RFC 9110 phrasing); unassigned and "unused" codes such as
// 306 and 418 have no phrase.
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::expected<Response, Error> send(const Request& request) {
  for (const Header& h : request.headers) {
    // A name must be a token, which also refuses an empty one.
    if (!is_token(h.name) || !is_header_value(h.value))
      return fail(Stage::Setup, "header contains characters that are not allowed");
  }

  global_init();
  Easy easy(curl_easy_init());
  if (!easy) return fail(Stage::Setup, "curl_easy_init failed");
  CURL* h = easy.get();

  // Starts out empty, so that after a failure an empty buffer means libcurl left no detailed
  // message and its general text for the code is used.
  char error_text[CURL_ERROR_SIZE] = {};
  Response response;
  HeaderState header_state;
  // libcurl keeps pointers to the header list and the multipart body instead of copying them, so
  // both owners must live until the transfer has ended.
  List headers;
  Mime mime;

  // curl_easy_setopt is variadic and converts nothing: each value must already have the type its
  // option expects, hence the 1L literals and the casts to long and curl_off_t.
  auto set = [&](auto option, auto value) { return curl_easy_setopt(h, option, value); };
  CURLcode setup = CURLE_OK;
  // Keeps the first failure and lets the remaining options be set; the result is checked once,
  // just before the transfer starts.
  auto apply = [&](CURLcode code) {
    if (setup == CURLE_OK) setup = code;
  };
  apply(set(CURLOPT_ERRORBUFFER, error_text));
  apply(set(CURLOPT_URL, request.url.c_str()));
  apply(set(CURLOPT_NOSIGNAL, 1L));
  // Covers the whole transfer, from name resolution to the last byte of the body. libcurl takes 0
  // as no time-out at all.
  apply(set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())));
  if (request.connect_timeout)
    apply(set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count())));
  if (request.shared_connections) {
    CURLSH* share = shared_cache();
    if (share) apply(set(CURLOPT_SHARE, share));
  }
  apply(set(CURLOPT_PROTOCOLS_STR, "http,https"));
  apply(set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  apply(set(CURLOPT_FOLLOWLOCATION, 0L));
  // A proxy from the environment must never see a request meant for this machine.
  if (is_loopback_url(request.url)) apply(set(CURLOPT_NOPROXY, "*"));
  apply(set(CURLOPT_WRITEFUNCTION, on_body));
  // Initialised by position, so the values must follow the field order of BodyState. libcurl gets
  // its address below, and on_body writes through it during the transfer.
  BodyState body_state{h, &response.body, request.sink, false, request.max_body};
  // An announced length over the cap is refused before any of the body is read.
  if (!request.sink)
    apply(set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body)));
  apply(set(CURLOPT_WRITEDATA, &body_state));
  apply(set(CURLOPT_HEADERFUNCTION, on_header));
  apply(set(CURLOPT_HEADERDATA, &header_state));

  // No "Expect: 100-continue" round trip before large bodies.
  std::vector<std::string> lines{"Expect:"};
  // libcurl reads "Name:" with nothing after the colon as an order to leave that header out; the
  // "Expect:" entry uses the same form.
  for (const Header& header : request.headers)
    lines.push_back(header.value.empty() ? header.name + ":" : header.name + ": " + header.value);
  for (const std::string& line : lines) {
    // Appending returns the same head once the list exists, or null with the list untouched.
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (!head) return fail(Stage::Setup, "out of memory");
    // Only the first append hands over ownership. Calling reset again with the same head would
    // free the list that is still in use.
    if (!headers) headers.reset(head);
  }
  apply(set(CURLOPT_HTTPHEADER, headers.get()));

  // A form wins over everything else: `body` and `method` are not looked at, and CURLOPT_MIMEPOST
  // makes the request a POST.
  if (!request.form.empty()) {
    mime.reset(curl_mime_init(h));
    if (!mime) return fail(Stage::Setup, "curl_mime_init failed");
    for (const FormPart& part : request.form) {
      if (has_control(part.name) || (part.filename && has_control(*part.filename)))
        return fail(Stage::Part, "part name contains control characters");
      if (part.content_type && !is_media_type(*part.content_type))
        return fail(Stage::Part, "invalid content type for part `" + part.name + "`");
      curl_mimepart* p = curl_mime_addpart(mime.get());
      if (!p) return fail(Stage::Setup, "curl_mime_addpart failed");
      CURLcode code = curl_mime_name(p, part.name.c_str());
      // The explicit size lets the data hold zero bytes, as file contents may. libcurl copies the
      // data, so the part needs no lifetime beyond this call.
      if (code == CURLE_OK) code = curl_mime_data(p, part.data.data(), part.data.size());
      if (code == CURLE_OK && part.filename) code = curl_mime_filename(p, part.filename->c_str());
      if (code == CURLE_OK && part.content_type)
        code = curl_mime_type(p, part.content_type->c_str());
      if (code != CURLE_OK) return fail(Stage::Part, curl_easy_strerror(code));
    }
    apply(set(CURLOPT_MIMEPOST, mime.get()));
  } else if (request.method == "GET" || (request.method != "POST" && request.body.empty())) {
    // A DELETE with an empty body comes through here: set up like a GET, so that no body is sent,
    // with the method word replaced. A PUT with a body takes the branch below, set up like a POST.
    apply(set(CURLOPT_HTTPGET, 1L));
    if (request.method != "GET") apply(set(CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  } else {
    if (request.method != "POST") apply(set(CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    // The explicit size keeps libcurl from measuring the body as a C string, which would cut it at
    // a zero byte. The bytes are not copied; they stay in the caller's request, which outlives the
    // transfer.
    apply(set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
    apply(set(CURLOPT_POSTFIELDS, request.body.data()));
  }
  if (setup != CURLE_OK) return fail(Stage::Setup, curl_easy_strerror(setup));

  CURLcode result = curl_easy_perform(h);
  // Must come before the general error check, since both cases also carry a failure code. `over`
  // stands for a body that outgrew the cap while arriving, the libcurl code for one whose
  // announced length was already too long.
  if (body_state.over || (!request.sink && result == CURLE_FILESIZE_EXCEEDED)) {
    // Read before the swap, which takes the capacity away. Swapping with a temporary frees the
    // buffer, whereas clear() would normally keep it.
    const bool large = response.body.capacity() >= (64u << 10);
    std::string().swap(response.body);
    // A body that grew to megabytes would otherwise keep the process at its peak.
    if (large) memory::release_free_pages();
    Error error{Stage::Read, "the answer is larger than " + size_text(request.max_body)};
    error.too_large = true;
    return std::unexpected(std::move(error));
  }
  if (result != CURLE_OK) {
    std::string message = error_text[0] ? error_text : curl_easy_strerror(result);
    Error error{header_state.complete ? Stage::Read : Stage::Send, std::move(message)};
    error.no_connection = is_no_connection(h, result);
    return std::unexpected(std::move(error));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // An answer without a body never reaches on_body, so the sink gets its status here. If it has
  // already started, this returns true at once.
  if (request.sink && !start_sink(body_state)) return fail(Stage::Read, "the body was refused");
  response.headers = std::move(header_state.headers);
  return response;
}

std::optional<std::string> header(const Response& response, std::string_view name) {
  for (const Header& h : response.headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

std::string status_text(long status) {
  std::string text = std::to_string(status) + " ";
  auto it = std::find_if(std::begin(kReasons), std::end(kReasons),
                         [status](const Reason& r) { return r.code == status; });
  return text + (it != std::end(kReasons) ? it->phrase : "<unknown status code>");
}

std::optional<std::string> acceptable_base_url(std::string_view url) {
  if (url.empty() || std::any_of(url.begin(), url.end(), [](char c) {
        return c == ' ' || is_control(static_cast<unsigned char>(c));
      }))
    return std::nullopt;
  // A path appended to the address after "?" or "#" would become part of the query or fragment.
  if (url.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  auto parts = split_url(url);
  if (!parts) return std::nullopt;
  bool ok = parts->scheme == "https" || (parts->scheme == "http" && is_loopback_host(*parts));
  if (!ok) return std::nullopt;
  while (url.ends_with('/'))
    url.remove_suffix(1);
  return std::string(url);
}

bool is_loopback_url(std::string_view url) {
  auto parts = split_url(url);
  return parts && is_loopback_host(*parts);
}

std::string base_url(const char* env_var, std::string_view default_url) {
  const char* value = std::getenv(env_var);
  // A variable set to an empty string counts as unset and prints no message.
  if (!value || !*value) return std::string(default_url);
  if (auto accepted = acceptable_base_url(value)) return *accepted;
  std::fprintf(stderr, "%s ignored: only https, or http to a loopback address, is accepted\n",
               env_var);
  return std::string(default_url);
}

}  // namespace http
