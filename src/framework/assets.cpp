/*
 * Answers asset requests from a table of Brotli-packed files and prepares the security policy sent
 * with HTML. A request path is cleaned and decoded, resolved to a table entry, unpacked into a
 * fresh string and given a content type from its bytes or its file name. The policy function works
 * apart from requests: it takes a policy text and weaves in the table's script hashes. No state is
 * kept between calls, and the table is only read.
 */
#include "framework/assets.hpp"

#include <algorithm>
#include <cstdint>

#include <brotli/decode.h>
#include <glib.h>

namespace framework::assets {

namespace {

// Gives 0 to 15, or -1 for any other character, so the caller can check both digits by their sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" has i + 2 = 2 < 3 and is decoded, while a final
    // "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits, so decoded bytes are not decoded again: "%2541" becomes "%41", not
        // "A".
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Compares whole paths byte for byte, case included; of duplicates the first wins. The result
// points into the table's entries.
const Entry* find(const Table& table, std::string_view path) {
  for (const Entry& entry : table.entries)
    if (entry.path == path) return &entry;
  return nullptr;
}

// The entry a request resolves to: the file, path.html, path/index.html, else the page.
const Entry* resolve(const Table& table, const std::string& path) {
  // Expects the path without its leading slash. The last candidate makes an unknown path yield the
  // page, so null is returned only when "/index.html" is missing too.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  for (const std::string& candidate : candidates) {
    if (const Entry* entry = find(table, candidate)) return entry;
    g_debug("asset %s not found", candidate.c_str());
  }
  return nullptr;
}

// Looks at the last path segment only, so "/a.b/c" has no extension. Only the path's letters are
// lowered; `extension` must be passed in lower case.
bool has_extension(std::string_view path, std::string_view extension) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view found = name.substr(dot + 1);
  return std::ranges::equal(found, extension, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
  });
}

// Keeps a longer name from passing for a shorter one: "script-src-elem" is not "script-src",
// because a "-" follows.
bool is_token_end(std::string_view text, std::size_t at) {
  return at >= text.size() || text[at] == ' ' || text[at] == '\t' || text[at] == ';';
}

}  // namespace

Response serve(const Table& table, std::string_view request_path) {
  // A query plays no part in the lookup (WebKit hands over the path without it anyway).
  request_path = request_path.substr(0, request_path.find('?'));
  // Removes one slash only: "/docs/" goes on as "docs", and "/" becomes empty and then
  // "index.html".
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  // Decoded after the query is cut off, so a "%3F" stays part of the file name.
  std::string path = percent_decode(request_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const Entry* entry = resolve(table, path);
  if (!entry) return Response{404, "text/plain", {}, false};

  // Unpacked anew for every request: no cache, by design.
  std::string body(entry->size, '\0');
  // Holds the room available going in and the bytes written coming out. Data longer than the
  // entry's size fails in the decoder; shorter data is caught by the comparison below.
  std::size_t unpacked = body.size();
  uint8_t spare = 0;
  BrotliDecoderResult result =
      BrotliDecoderDecompress(entry->packed.size(), entry->packed.data(), &unpacked,
                              body.empty() ? &spare : reinterpret_cast<uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || unpacked != entry->size) {
    // The path is a view that need not end in a NUL, so its length is passed along.
    g_warning("asset %.*s could not be unpacked", static_cast<int>(entry->path.size()),
              entry->path.data());
    return Response{500, "text/plain", {}, false};
  }
  // Uses the entry's path, not the requested one: "/about" served from "/about.html" still counts
  // as HTML.
  std::string type = content_type(entry->path, body);
  bool is_page = type == "text/html";
  return Response{200, std::move(type), std::move(body), is_page};
}

std::string content_type(std::string_view path, std::string_view body) {
  // Signatures of binary formats first; text formats (SVG among them) are never sniffed.
  auto at = [&](std::size_t offset, std::string_view magic) {
    // The size is checked first because substr throws when the offset lies past the end.
    return body.size() >= offset + magic.size() && body.substr(offset, magic.size()) == magic;
  };
  // RIFF is a shared container; the four bytes at offset 8 tell which format it holds.
  if (at(0, "RIFF") && at(8, "WAVE")) return "audio/x-wav";
  if (at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
  if (at(0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (at(0, "\xff\xd8\xff")) return "image/jpeg";
  if (at(0, "GIF87a") || at(0, "GIF89a")) return "image/gif";
  if (at(0, "wOF2")) return "font/woff2";
  if (at(0, "wOFF")) return "font/woff";

  if (has_extension(path, "css")) return "text/css";
  if (has_extension(path, "html")) return "text/html";
  if (has_extension(path, "js")) return "text/javascript";
  if (has_extension(path, "svg")) return "image/svg+xml";
  return "application/octet-stream";
}

std::string policy_with_hashes(std::string_view policy, const Table& table) {
  std::string out(policy);
  if (table.script_hashes.empty()) return out;
  std::string sources;
  // Each hash brings its own leading blank, so the whole string can be inserted directly behind a
  // token.
  for (std::string_view hash : table.script_hashes)
    (sources += ' ') += hash;

  // Find the script-src directive, then its 'self' source; without 'self' the hashes go last.
  std::size_t start = 0;
  while (start < out.size()) {
    // The last directive may have no ";": npos is then cut down to the text's length, and the next
    // start lies past it, which ends the loop.
    std::size_t end = std::min(out.find(';', start), out.size());
    std::size_t name = out.find_first_not_of(" \t", start);
    constexpr std::string_view kDirective = "script-src";
    // An empty directive puts `name` at or past `end`, or at npos, and fails the first test.
    if (name < end && out.compare(name, kDirective.size(), kDirective) == 0 &&
        is_token_end(out, name + kDirective.size())) {
      // Starts at 0 so that positions in it are also positions in `out`, and stops at `end` so
      // that a 'self' of a later directive is not found.
      std::string_view directive = std::string_view(out).substr(0, end);
      std::size_t insert_at = end;
      for (std::size_t self = directive.find("'self'", name); self != std::string_view::npos;
           self = directive.find("'self'", self + 1)) {
        if ((out[self - 1] == ' ' || out[self - 1] == '\t') && is_token_end(out, self + 6)) {
          // 6 is the length of 'self' with its quotes. In "script-src 'self'; img-src *" it is
          // found at 11, so the hashes go in at 17, before the ";".
          insert_at = self + 6;
          break;
        }
      }
      // Before any trailing blanks of the directive, so its form stays intact.
      if (insert_at == end)
        while (insert_at > name && (out[insert_at - 1] == ' ' || out[insert_at - 1] == '\t'))
          --insert_at;
      // Inserting may move the text and leave `directive` dangling, so nothing reads it
      // afterwards. Only the first script-src is changed.
      out.insert(insert_at, sources);
      return out;
    }
    start = end + 1;
  }
  return out;  // no script-src: scripts fall under default-src, which the hashes would narrow
}

}  // namespace framework::assets
