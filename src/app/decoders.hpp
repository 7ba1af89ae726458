// Decoders of the records that command arguments carry, built on the shared argument readers.
// The error is the detail of an "invalid args" text. Pure; any thread.
#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/args.hpp"
#include "base/models.hpp"

namespace decoders {

// AiSettings from a JSON object ({provider, model, translateTo, ollamaBaseUrl?}, other keys
// ignored) or an array of 3 or 4 texts in that order. Null in any field rejects; only a missing
// ollamaBaseUrl takes the default. The error is the detail of an "invalid args" text.
args::Read<models::AiSettings> read_ai_settings(const nlohmann::json& value);

// Strict decoding of one ignore-list entry: `name` and `id` required texts, `path` and
// `iconBase64` optional texts, `skipHistory` and `skipInlineIcon` optional booleans (absent or
// null: true); other keys are ignored, a wrong type rejects. The error is the detail text.
args::Read<models::IgnoredAppEntry> read_ignored_app_entry(const nlohmann::json& value);
args::Read<std::vector<models::IgnoredAppEntry>> read_ignored_app_list(const nlohmann::json& value);

}  // namespace decoders
