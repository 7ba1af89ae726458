#include "base/base64.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "history/images.hpp"

namespace {

using Bytes = std::expected<std::string, std::string>;

TEST(Base64, DecodesOnlyCanonicalStandardText) {
  const std::pair<const char*, Bytes> cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"+/+/", "\xfb\xff\xbf"},
      {"TWE", std::unexpected(std::string("invalid length 3"))},
      {"TWFuTQ", std::unexpected(std::string("invalid length 6"))},
      {"TQ=a", std::unexpected(std::string("invalid padding at offset 2"))},
      {"TQ==TWFu", std::unexpected(std::string("invalid padding at offset 2"))},
      {"T===", std::unexpected(std::string("invalid padding at offset 1"))},
      {"====", std::unexpected(std::string("invalid padding at offset 0"))},
      {"!!!notbase64", std::unexpected(std::string("invalid character '!' at offset 0"))},
      {"TWF\n", std::unexpected(std::string("invalid character 0x0a at offset 3"))},
      {"TW u", std::unexpected(std::string("invalid character 0x20 at offset 2"))},
      {"TW-_", std::unexpected(std::string("invalid character '-' at offset 2"))},
      {"TR==", std::unexpected(std::string("invalid trailing bits at offset 1"))},
      {"TWF=", std::unexpected(std::string("invalid trailing bits at offset 2"))},
  };
  for (const auto& [text, bytes] : cases)
    EXPECT_EQ(base64::decode_strict(text), bytes) << text;
}

TEST(Base64, ReadsBackWhatTheEncoderWrites) {
  std::mt19937 gen(7);
  std::string bytes;
  for (int length = 0; length <= 64; ++length) {
    EXPECT_EQ(base64::decode_strict(images::base64(bytes)), Bytes(bytes)) << length;
    bytes.push_back(char(gen()));
  }
}

}  // namespace
