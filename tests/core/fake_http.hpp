// Loopback HTTP servers for the provider tests: a recording server whose answer each test sets,
// and a one-shot raw server that writes exactly the bytes it is given.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace fake_http {

// One request as the server read it: the raw body, or the parts of a multipart form in order.
struct Seen {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
  std::vector<httplib::MultipartFormData> parts{};
  std::string target{};  // the request target: path and query as sent

  std::string header(const std::string& name) const {
    auto it = headers.find(name);  // httplib compares names case-insensitively
    return it == headers.end() ? std::string("<absent>") : it->second;
  }
};

class Server {
 public:
  using Handler = std::function<void(const Seen&, httplib::Response&)>;

  Server() {
    auto record = [this](const httplib::Request& req, httplib::Response& res, std::string body,
                         std::vector<httplib::MultipartFormData> parts) {
      Seen seen{req.method, req.path, req.headers, std::move(body), std::move(parts), req.target};
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(seen);
        handler = handler_;
      }
      if (handler) handler(seen, res);
    };
    server_.Get(".*", [record](const httplib::Request& req, httplib::Response& res) {
      record(req, res, req.body, {});
    });
    server_.Options(".*", [record](const httplib::Request& req, httplib::Response& res) {
      record(req, res, req.body, {});
    });
    server_.Post(".*", [record](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& read) {
      std::string body;
      std::vector<httplib::MultipartFormData> parts;
      if (req.is_multipart_form_data()) {
        read(
            [&parts](const httplib::MultipartFormData& part) {
              parts.push_back(part);
              return true;
            },
            [&parts](const char* data, size_t n) {
              parts.back().content.append(data, n);
              return true;
            });
      } else {
        read([&body](const char* data, size_t n) {
          body.append(data, n);
          return true;
        });
      }
      record(req, res, std::move(body), std::move(parts));
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would be lost, and the destructor would wait forever.
    while (port_ > 0 && !server_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    release();
    server_.stop();
    thread_.join();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  void answer(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // Every request gets this status and body.
  void answer(int status, std::string body, std::string content_type = "application/json") {
    answer([status, body, content_type](const Seen&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, content_type.c_str());
    });
  }
  // Every request gets `status` and a chunked body that never ends, 64 KiB at a time, until the
  // client goes away.
  void answer_endless(int status) {
    answer([status](const Seen&, httplib::Response& res) {
      res.status = status;
      res.set_chunked_content_provider("application/json", [piece = std::string(64u << 10, ' ')](
                                                               size_t, httplib::DataSink& sink) {
        return sink.write(piece.data(), piece.size());
      });
    });
  }
  // Every request gets `status` and a body of `size` bytes announced by its Content-Length.
  void answer_sized(int status, std::size_t size) {
    answer([status, size](const Seen&, httplib::Response& res) {
      res.status = status;
      res.set_content_provider(
          size, "text/plain",
          [piece = std::string(64u << 10, 'x')](size_t, size_t length, httplib::DataSink& sink) {
            return sink.write(piece.data(), std::min(length, piece.size()));
          });
    });
  }
  // Every request waits until release() (or the end of the server), then gets `status`.
  void answer_after_release(int status, std::string body) {
    answer([this, status, body](const Seen&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      released_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  Handler handler_;
  std::vector<Seen> seen_;
};

// Accepts one connection, reads the request head (and a Content-Length body), writes `reply`
// byte for byte and closes.
class RawServer {
 public:
  explicit RawServer(std::string reply) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, reply = std::move(reply)] {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string in;
      char buf[4096];
      std::size_t need = std::string::npos;
      while (need == std::string::npos || in.size() < need) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, std::size_t(n));
        std::size_t head = in.find("\r\n\r\n");
        if (need == std::string::npos && head != std::string::npos) {
          std::size_t length = 0;
          std::size_t at = in.find("Content-Length: ");
          if (at != std::string::npos && at < head)
            length = std::strtoul(in.c_str() + at + 16, nullptr, 10);
          need = head + 4 + length;
        }
      }
      (void)!::write(fd, reply.data(), reply.size());
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    });
  }
  ~RawServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = -1;
  std::thread thread_;
};

// A loopback port with nothing listening (bound, then closed).
inline int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace fake_http
