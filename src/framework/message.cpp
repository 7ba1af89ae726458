#include "framework/message.hpp"

#include <utility>

namespace framework::message {

std::expected<PageCall, std::string> parse(std::string_view text) {
  using json = nlohmann::json;
  // The parser itself keeps its nesting on the heap; the callback drops every value deeper
  // than the limit as soon as it opens, so no deep tree is ever built.
  bool too_deep = false;
  json::parser_callback_t bound = [&too_deep](int depth, json::parse_event_t event, json&) {
    if (event != json::parse_event_t::object_start && event != json::parse_event_t::array_start)
      return true;
    if (depth < kMaxDepth) return true;
    too_deep = true;
    return false;
  };
  json call = json::parse(text, bound, false);
  if (too_deep)
    return std::unexpected("invalid message: nested deeper than " + std::to_string(kMaxDepth) +
                           " levels");
  auto command = call.find("command");  // end() for anything but an object
  if (command == call.end() || !command->is_string())
    return std::unexpected(std::string("invalid message from the page"));
  PageCall out{command->get<std::string>(), json::object()};
  if (auto args = call.find("args"); args != call.end() && args->is_object())
    out.args = std::move(*args);
  return out;
}

}  // namespace framework::message
