/*
 * Turns key and signature texts into fixed-size structs and checks a download against them with
 * libsodium. Both parsers first bring the text to plain file form, split it into non-blank lines
 * and decode the base64 lines by exact byte counts. verify then takes the two structs and makes
 * two signature checks with the same key: one over the data or its digest, one over the first
 * signature plus the trusted comment. Failures come back as error text, and the entry points first
 * make sure that libsodium has started.
 */
#include "framework/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace framework::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The static makes the start-up run once, even with several threads calling; a failure is
// remembered and not retried. sodium_init returns 1 when the library was already started, hence >=
// 0.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Strict decoding: white space around the text is dropped, but white space inside it is refused.
// The text's own length is ample room, as base64 shrinks: 56 characters give 42 bytes.
std::optional<std::vector<std::uint8_t>> unbase64(std::string_view text) {
  text = trim(text);
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium stops at the first foreign character and still reports
  // success, so the end has to be compared with the end of the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines of a text, without their line ends; empty lines dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!trim(line).empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The file text itself, or the text the base64 of the file decodes to.
std::optional<std::string> file_text(std::string_view text) {
  // The comment prefix tells the two forms apart: its space and colon are not in the base64
  // alphabet, so a plain file could never decode.
  if (trim(text).starts_with(kUntrusted)) return std::string(text);
  auto decoded = unbase64(text);
  if (!decoded) return std::nullopt;
  std::string inner(decoded->begin(), decoded->end());
  if (!trim(inner).starts_with(kUntrusted)) return std::nullopt;
  return inner;
}

std::optional<PublicKey> key_from_line(std::string_view line) {
  auto bytes = unbase64(line);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The size test comes first because the
  // index reads and copies below rely on it.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::nullopt;
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  if (!sodium_ready()) return std::unexpected("libsodium could not start");
  const std::string_view bad = "the update public key is not a minisign Ed25519 public key";
  // The lone key line is tried first. A whole file cannot pass for one: plain, it fails to decode,
  // and in base64 it decodes to text that begins with "u", not "Ed".
  if (auto key = key_from_line(text)) return *key;
  auto file = file_text(text);
  if (!file) return std::unexpected(std::string(bad));
  auto lines = lines_of(*file);
  // Blank lines are already gone, so extra line ends at the end of a file do no harm, while a
  // third line with text is refused.
  if (lines.size() != 2) return std::unexpected(std::string(bad));
  auto key = key_from_line(lines[1]);
  if (!key) return std::unexpected(std::string(bad));
  return *key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  if (!sodium_ready()) return std::unexpected("libsodium could not start");
  const std::string_view bad = "the release signature is not a minisign signature";
  auto file = file_text(text);
  if (!file) return std::unexpected(std::string(bad));
  auto lines = lines_of(*file);
  // The prefix ends in a space, and lines_of keeps trailing spaces, so an empty trusted comment
  // still matches and yields an empty string.
  if (lines.size() != 4 || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string(bad));
  auto sig = unbase64(lines[1]);
  auto global = unbase64(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return std::unexpected(std::string(bad));
  Signature s;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
    s.prehashed = false;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
    s.prehashed = true;
  else
    return std::unexpected("the release signature uses an unknown algorithm");
  std::copy_n(sig->begin() + 2, 8, s.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, s.signature.begin());
  // Kept byte for byte, without trimming, because the global signature covers these exact bytes.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, s.global_signature.begin());
  return s;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::string_view data) {
  if (!sodium_ready()) return std::unexpected("libsodium could not start");
  // The key id only tells a wrong key apart from a damaged download; the proof lies in the two
  // checks below.
  if (key.key_id != signature.key_id)
    return std::unexpected("the release was signed with another key");
  std::string_view message = data;
  // Declared outside the branch because message may point into it until the check below is done.
  // The maximum size is 64 bytes, the 512 bits the prehashed form signs.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  if (signature.prehashed) {
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    message = std::string_view(reinterpret_cast<const char*>(digest), sizeof digest);
  }
  if (crypto_sign_verify_detached(signature.signature.data(),
                                  reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key.key.data()) != 0)
    return std::unexpected("the release signature does not match the download");
  // Rebuilds the signed bytes: the 64 of the file signature, then the comment with no separator,
  // so a 20-byte comment gives 84 bytes.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return std::unexpected("the release signature's trusted comment does not verify");
  return {};
}

}  // namespace framework::minisign
