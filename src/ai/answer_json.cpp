/*
 * Gives provider clients tolerant handling of JSON and error bodies: odd counts become 0, and bad
 * bytes or missing messages still yield usable text.
 */
#include "ai/answer_json.hpp"

#include <limits>

#include "ai/http.hpp"
#include "base/text.hpp"

namespace answer_json {

using Json = nlohmann::json;

std::string dump(const Json& body) {
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string parse_message(const Json::parse_error& e) {
  std::string_view what = e.what();
  if (what.starts_with("[")) {
    std::size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

std::int64_t token_count(const Json& object, const char* name) {
  if (!object.is_object()) return 0;
  auto it = object.find(name);
  if (it == object.end()) return 0;
  // The unsigned test must come first, since nlohmann's is_number_integer also accepts unsigned
  // values and 2^63 would then turn negative.
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    return value <= std::uint64_t(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(value)
               : 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

std::string failure_text(std::string_view what, long status, std::string_view body,
                         const std::string* message) {
  std::string text(what);
  text += " request failed with HTTP " + http::status_text(status);
  // A message that is present but empty still wins over the body, so the raw JSON is not shown
  // after the status.
  if (message) return message->empty() ? text : text + ": " + *message;
  std::string_view trimmed = text::trim_white_space(body);
  return trimmed.empty() ? text : text + ": " + std::string(trimmed);
}

}  // namespace answer_json
