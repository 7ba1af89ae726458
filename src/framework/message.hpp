// Page messages: the JSON text the bridge posts for a call, decoded with bounded nesting.
// Threads: pure; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace framework::message {

// Deeper JSON is refused: serialising or copying it recursively would overflow the stack, and no
// call of ours nests anywhere near this.
inline constexpr int kMaxDepth = 512;

struct PageCall {
  std::string command;
  nlohmann::json args;  // an object; a missing or non-object payload is {}
};

// {"command": "<name>", "args": ...} to its parts. Refusals: "invalid message: nested deeper
// than 512 levels", or "invalid message from the page" for anything else that is not a call.
std::expected<PageCall, std::string> parse(std::string_view text);

}  // namespace framework::message
