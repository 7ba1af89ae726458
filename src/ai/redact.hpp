// Keeps credentials out of the texts the core hands on: a provider's error body may echo the
// request's headers, and its text reaches the pages. Applied wherever a failure text is built
// from what a server sent.
// Threads: pure; any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace redact {

inline constexpr std::string_view kMark = "[redacted]";

// `text` with every occurrence of each known secret (trimmed; shorter than 8 bytes is not taken
// for one) and every bearer credential ("Bearer" in any case, blanks, then 16 or more token
// characters) replaced by kMark.
std::string secrets(std::string text, std::initializer_list<std::string_view> known = {});

}  // namespace redact
