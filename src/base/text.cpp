/*
 * Decodes UTF-8 in place, and builds replacement and trimming on that one decoder. The inline
 * next_code_point passes lead bytes from 0x80 up to next_multibyte_code_point, which moves `at`
 * forward on success and on failure, so the callers' loops end.
 */
#include "base/text.hpp"

namespace text {

std::optional<char32_t> detail::next_multibyte_code_point(std::string_view text, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // The lead byte fixes the length and the range of the second byte, which rules out overlong
  // forms, surrogates and code points above U+10FFFF before any further byte is taken.
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++at;
    return std::nullopt;
  }
  // Each further byte adds six bits: E2 82 AC starts as 0x02, becomes 0x82 and then 0x20AC. Only
  // the second byte has a narrowed range, so the full one is set again after it.
  for (std::size_t i = 1; i < length; ++i) {
    const std::size_t next = at + i;
    if (next >= text.size() || byte(next) < low || byte(next) > high) {
      // The byte that did not fit is not consumed: after E2 82 41 fails, the next call reads 41 as
      // "A".
      at = next;  // the bytes so far are the maximal subpart
      return std::nullopt;
    }
    cp = (cp << 6) | (byte(next) & 0x3F);
    low = 0x80, high = 0xBF;
  }
  at += length;
  return cp;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (next_code_point(text, at)) {
      out.append(text.substr(start, at - start));
    } else {
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A);
  }
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t first = text.size(), end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const std::optional<char32_t> cp = next_code_point(text, at);
    if (cp && is_white_space(*cp)) continue;
    // A `first` equal to the text's size means that no text has been found yet; `end` moves past
    // each later unit that is not white space, so inner spaces are kept.
    if (first == text.size()) first = start;
    end = at;
  }
  if (first == text.size()) return text.substr(text.size());
  return text.substr(first, end - first);
}

}  // namespace text
