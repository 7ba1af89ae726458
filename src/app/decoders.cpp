/*
 * Turns the JSON of command arguments into model records and stops at the first fault with a text
 * that says what was wrong. Three small helpers carry the rules for absent and null members; the
 * record readers combine them and fill the record only from values that decoded.
 */
#include "app/decoders.hpp"

#include <nlohmann/json.hpp>

#include "base/try.hpp"

namespace decoders {

namespace {

// Absent and null both give an empty optional; a value of another type is an error, not an empty
// result.
args::Read<std::optional<std::string>> optional_text(const nlohmann::json& object,
                                                     const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  auto value = TRY(args::read::text(*it));
  return std::optional<std::string>(std::move(value));
}

args::Read<std::string> required_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  // Only absence counts as missing. A null goes on to the text reader and fails there as a wrong
  // type.
  if (it == object.end()) return std::unexpected(std::string("missing field `") + key + "`");
  return args::read::text(*it);
}

args::Read<bool> flag(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  return args::read::boolean(*it);
}

}  // namespace

args::Read<models::AiSettings> read_ai_settings(const nlohmann::json& value) {
  models::AiSettings settings;
  if (value.is_array()) {
    // An array of 2 gives "invalid length 2, expected struct AiSettings with 3 or 4 elements".
    if (value.size() != 3 && value.size() != 4) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct AiSettings with 3 or 4 elements");
    }
    // The position in this table is the position in the array, so its order is part of the format.
    // With 3 elements the loop ends at index 2 and ollama_base_url keeps its default.
    std::string* fields[] = {&settings.provider, &settings.model, &settings.translate_to,
                             &settings.ollama_base_url};
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto text = TRY(args::read::text(value[i]));
      *fields[i] = std::move(text);
    }
    return settings;
  }
  if (!value.is_object()) {
    return std::unexpected("invalid type: " + args::describe(value) +
                           ", expected struct AiSettings");
  }
  // Keys are checked in this order, so with several missing the first one here is named.
  auto provider = TRY(required_text(value, "provider"));
  auto model = TRY(required_text(value, "model"));
  auto translate_to = TRY(required_text(value, "translateTo"));
  settings.provider = std::move(provider);
  settings.model = std::move(model);
  settings.translate_to = std::move(translate_to);
  // Not read with optional_text, which would accept null.
  if (auto it = value.find("ollamaBaseUrl"); it != value.end()) {
    // Null rejects too.
    settings.ollama_base_url = TRY(args::read::text(*it));
  }
  return settings;
}

args::Read<models::IgnoredAppEntry> read_ignored_app_entry(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected("invalid type: " + args::describe(value) +
                           ", expected struct IgnoredAppEntry");
  }
  models::IgnoredAppEntry entry;
  auto name = TRY(required_text(value, "name"));
  auto id = TRY(required_text(value, "id"));
  auto path = TRY(optional_text(value, "path"));
  auto skip_history = TRY(flag(value, "skipHistory"));
  auto skip_inline_icon = TRY(flag(value, "skipInlineIcon"));
  auto icon = TRY(optional_text(value, "iconBase64"));
  entry.name = std::move(name);
  entry.id = std::move(id);
  entry.path = std::move(path);
  entry.skip_history = skip_history;
  entry.skip_inline_icon = skip_inline_icon;
  entry.icon_base64 = std::move(icon);
  return entry;
}

args::Read<std::vector<models::IgnoredAppEntry>> read_ignored_app_list(
    const nlohmann::json& value) {
  // Each element goes through read_ignored_app_entry, so both readers share the same rules.
  return args::read::list<models::IgnoredAppEntry>(value, &read_ignored_app_entry);
}

}  // namespace decoders
