// JSON helpers shared by the provider clients: request bodies, parser messages, token counts and
// the failure text of a non-2xx answer.
// Threads: pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace answer_json {

// Compact, members in name order (nlohmann::json keeps objects sorted); ill-formed UTF-8 is
// replaced instead of failing the request.
std::string dump(const nlohmann::json& body);

// The parser's message without its "[json.exception.parse_error.101] " tag.
std::string parse_message(const nlohmann::json::parse_error& e);

// The member `name` of `object` when it is a JSON integer that fits in a signed 64-bit value,
// else 0 (12.0 and 2^63 count nothing).
std::int64_t token_count(const nlohmann::json& object, const char* name);

// "<what> request failed with HTTP <status text>", then ": " and `message` when the body carried
// one (even empty: then nothing is added), else ": " and the trimmed body when it is not blank.
std::string failure_text(std::string_view what, long status, std::string_view body,
                         const std::string* message);

}  // namespace answer_json
