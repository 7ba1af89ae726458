#include "app/decoders.hpp"

#include <nlohmann/json.hpp>

namespace decoders {

namespace {

args::Read<std::optional<std::string>> optional_text(const nlohmann::json& object,
                                                     const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  auto value = args::read::text(*it);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::string>(std::move(*value));
}

args::Read<std::string> required_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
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
    if (value.size() != 3 && value.size() != 4) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct AiSettings with 3 or 4 elements");
    }
    std::string* fields[] = {&settings.provider, &settings.model, &settings.translate_to,
                             &settings.ollama_base_url};
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto text = args::read::text(value[i]);
      if (!text) return std::unexpected(std::move(text.error()));
      *fields[i] = std::move(*text);
    }
    return settings;
  }
  if (!value.is_object()) {
    return std::unexpected("invalid type: " + args::describe(value) +
                           ", expected struct AiSettings");
  }
  auto provider = required_text(value, "provider");
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto model = required_text(value, "model");
  if (!model) return std::unexpected(std::move(model.error()));
  auto translate_to = required_text(value, "translateTo");
  if (!translate_to) return std::unexpected(std::move(translate_to.error()));
  settings.provider = std::move(*provider);
  settings.model = std::move(*model);
  settings.translate_to = std::move(*translate_to);
  if (auto it = value.find("ollamaBaseUrl"); it != value.end()) {
    auto url = args::read::text(*it);  // null rejects too
    if (!url) return std::unexpected(std::move(url.error()));
    settings.ollama_base_url = std::move(*url);
  }
  return settings;
}

args::Read<models::IgnoredAppEntry> read_ignored_app_entry(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected("invalid type: " + args::describe(value) +
                           ", expected struct IgnoredAppEntry");
  }
  models::IgnoredAppEntry entry;
  auto name = required_text(value, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto id = required_text(value, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto path = optional_text(value, "path");
  if (!path) return std::unexpected(std::move(path.error()));
  auto skip_history = flag(value, "skipHistory");
  if (!skip_history) return std::unexpected(std::move(skip_history.error()));
  auto skip_inline_icon = flag(value, "skipInlineIcon");
  if (!skip_inline_icon) return std::unexpected(std::move(skip_inline_icon.error()));
  auto icon = optional_text(value, "iconBase64");
  if (!icon) return std::unexpected(std::move(icon.error()));
  entry.name = std::move(*name);
  entry.id = std::move(*id);
  entry.path = std::move(*path);
  entry.skip_history = *skip_history;
  entry.skip_inline_icon = *skip_inline_icon;
  entry.icon_base64 = std::move(*icon);
  return entry;
}

args::Read<std::vector<models::IgnoredAppEntry>> read_ignored_app_list(
    const nlohmann::json& value) {
  return args::read::list<models::IgnoredAppEntry>(value, &read_ignored_app_entry);
}

}  // namespace decoders
