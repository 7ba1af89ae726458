// UTF-8 text: decoding one code point, replacing ill-formed bytes, and Unicode white space.
// Pure functions on caller-owned text; any thread may call them, nothing blocks.
//
// Ill-formed input is handled by one rule everywhere: each maximal subpart of an ill-formed
// sequence (the longest prefix of a well-formed sequence, or a single byte) counts as one unit
// and stands for one U+FFFD, as browsers' and JSON serialisers' decoders present it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text {

namespace detail {
std::optional<char32_t> next_multibyte_code_point(std::string_view text, std::size_t& at);
}

// Decodes the code point at `at` (< text.size()) and advances past it. An ill-formed sequence
// gives nothing and is skipped as one maximal subpart.
inline std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  // ASCII stays inline: callers scan whole clipboard texts code point by code point.
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  return detail::next_multibyte_code_point(text, at);
}

// The text with each maximal subpart of an ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Unicode White_Space: U+0009..000D, U+0020, U+0085, U+00A0, U+1680, U+2000..200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// The text without leading and trailing white space; ill-formed bytes count as text.
std::string_view trim_white_space(std::string_view text);

}  // namespace text
