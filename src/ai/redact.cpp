/*
 * Replaces credentials in a text with kMark in two passes. The caller's known secrets go first, as
 * exact matches; the bearer pass then catches credentials that were not named. A known secret
 * already marked behind "Bearer" is left alone by the second pass, because "[" is not a token
 * character.
 */
#include "ai/redact.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace redact {

namespace {

constexpr std::size_t kShortestSecret = 8;
constexpr std::size_t kShortestBearer = 16;

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~+/=").find(c) != std::string_view::npos;
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

void replace_all(std::string& text, std::string_view secret) {
  // Searching resumes behind the inserted mark, so a secret that occurs within the mark itself
  // cannot loop forever. `secret` must not be empty.
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kMark.size()))
    text.replace(at, secret.size(), kMark);
}

// Each "bearer <credential>" keeps its word and loses the credential.
void replace_bearer(std::string& text) {
  constexpr std::string_view kWord = "bearer";
  for (std::size_t at = 0; at + kWord.size() < text.size(); ++at) {
    if (!std::equal(kWord.begin(), kWord.end(), text.begin() + at,
                    [](char a, char b) { return a == lower(b); }))
      continue;
    if (at > 0 && is_token_char(text[at - 1])) continue;
    std::size_t start = at + kWord.size();
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
      ++start;
    if (start == at + kWord.size()) continue;
    std::size_t end = start;
    while (end < text.size() && is_token_char(text[end]))
      ++end;
    // Leaves prose such as "bearer of news" alone: "of" has 2 characters, not 16.
    if (end - start < kShortestBearer) continue;
    text.replace(start, end - start, kMark);
    // The loop's ++at then lands just past the mark.
    at = start + kMark.size() - 1;
  }
}

}  // namespace

std::string secrets(std::string text, std::initializer_list<std::string_view> known) {
  for (std::string_view secret : known) {
    secret = text::trim_white_space(secret);
    if (secret.size() >= kShortestSecret) replace_all(text, secret);
  }
  replace_bearer(text);
  return text;
}

}  // namespace redact
