// minisign signatures over Ed25519, as the update facility checks downloaded releases.
//   public key: "untrusted comment: ...\n" + base64("Ed" | key id (8) | Ed25519 key (32)) + "\n"
//   signature:  "untrusted comment: ...\n" + base64(alg (2) | key id (8) | signature (64)) + "\n"
//               "trusted comment: <text>\n" + base64(global signature (64)) + "\n"
// alg "Ed" signs the file itself (legacy), "ED" its BLAKE2b-512 digest (prehashed); the global
// signature signs the file signature followed by the trusted comment's text, so the comment
// cannot be swapped. Either text may also arrive as the standard base64 of the whole file.
// Threads: pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace framework::minisign {

using KeyId = std::array<std::uint8_t, 8>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the file
  KeyId key_id{};
  Ed25519Signature signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  Ed25519Signature global_signature{};
};

// A public key file's text, its key line alone, or the base64 of the file.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// A signature file's text (.minisig), or the base64 of it.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks that `key` made `signature` over exactly `data`, trusted comment included.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::string_view data);

}  // namespace framework::minisign
