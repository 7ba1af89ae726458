// The embedded interface files and how they are served.
// Threads: the table is read-only after start-up; any thread. Unpacking blocks only on the CPU.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace framework::assets {

struct Entry {
  std::string_view path;                  // "/index.html"
  std::span<const unsigned char> packed;  // Brotli
  std::size_t size;                       // unpacked bytes
};

struct Table {
  std::span<const Entry> entries;
  std::span<const std::string_view> script_hashes;  // "'sha256-…'" of each .js file, build order
};

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  bool is_page = false;  // HTML: carries the content security policy
};

// Answers a request path (no query): the file, path.html, path/index.html, else the page.
// Fails with status 500 when the entry cannot be unpacked, 404 when even the page is missing.
Response serve(const Table& table, std::string_view request_path);
// Content type from the bytes' signature first, then the extension.
std::string content_type(std::string_view path, std::string_view body);
// The policy with the table's script hashes inserted after 'self' in script-src.
std::string policy_with_hashes(std::string_view policy, const Table& table);

}  // namespace framework::assets

// The interface built into this executable (generated at build time).
const framework::assets::Table& embedded_assets();
