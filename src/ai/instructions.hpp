// The core's own system instruction for each built-in action, used when a caller sends none.
// Threads: pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace ai {

// The fixed English instruction for `action` (exact, case-sensitive id); ids outside the table
// get a general "improve the text" instruction. `target_language` is used, untrimmed, only by
// "translate".
std::string ai_instructions(std::string_view action, std::string_view target_language);

}  // namespace ai
