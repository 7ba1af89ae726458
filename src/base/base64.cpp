/*
 * Decodes padded base64 in the standard alphabet into raw bytes held in a string. Each group of
 * four characters yields three bytes, or fewer when the last is padded. The first fault ends
 * decoding with its offset, and empty text gives an empty result.
 */
#include "base/base64.hpp"

#include <cstdio>

namespace base64 {

namespace {

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string at(std::size_t offset) {
  return " at offset " + std::to_string(offset);
}

std::string invalid_character(char c, std::size_t offset) {
  char shown[16];
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7f)
    std::snprintf(shown, sizeof shown, "'%c'", c);
  else
    std::snprintf(shown, sizeof shown, "0x%02x", byte);
  return std::string("invalid character ") + shown + at(offset);
}

}  // namespace

std::expected<std::string, std::string> decode_strict(std::string_view text) {
  // Also keeps text[group + k] in range below.
  if (text.size() % 4 != 0) return std::unexpected("invalid length " + std::to_string(text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t group = 0; group < text.size(); group += 4) {
    const bool last = group + 4 == text.size();
    int v[4] = {0, 0, 0, 0};
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[group + k];
      if (c == '=') {
        // Padding fills only the last one or two places of the last group.
        if (!last || k < 2) return std::unexpected("invalid padding" + at(group + k));
        ++padding;
        continue;
      }
      // Only k == 3 gets here, so the offset reported is that of the '=' before it.
      if (padding > 0) return std::unexpected("invalid padding" + at(group + k - 1));
      v[k] = value_of(c);
      if (v[k] < 0) return std::unexpected(invalid_character(c, group + k));
    }
    out.push_back(char(v[0] << 2 | v[1] >> 4));
    if (padding == 2) {
      // Unused low bits must be zero, so that each byte sequence has one spelling: "TQ==" gives
      // 'M' (19 << 2 | 16 >> 4 = 77), while "TR==" (R is 17) is refused.
      if (v[1] & 0x0f) return std::unexpected("invalid trailing bits" + at(group + 1));
      break;
    }
    out.push_back(char((v[1] & 0x0f) << 4 | v[2] >> 2));
    if (padding == 1) {
      if (v[2] & 0x03) return std::unexpected("invalid trailing bits" + at(group + 2));
      break;
    }
    out.push_back(char((v[2] & 0x03) << 6 | v[3]));
  }
  return out;
}

}  // namespace base64
