// Records that cross the command boundary, with their JSON forms (keys in declared order).
// Threads: plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace models {

// --- source applications

// An application as the core reports it. JSON: {name, id, path}, all three keys always written.
struct InstalledApp {
  std::string name;
  std::string id;
  std::optional<std::string> path{};
  bool operator==(const InstalledApp&) const = default;
};

inline void to_json(nlohmann::ordered_json& j, const InstalledApp& app) {
  j = nlohmann::ordered_json::object();
  j["name"] = app.name;
  j["id"] = app.id;
  j["path"] = app.path ? nlohmann::ordered_json(*app.path) : nlohmann::ordered_json(nullptr);
}

// One rule of the user's ignore list (decoded by apps::read_ignored_app_entry).
struct IgnoredAppEntry {
  std::string name;
  std::string id;
  std::optional<std::string> path{};
  bool skip_history = true;
  bool skip_inline_icon = true;
  std::optional<std::string> icon_base64{};

  InstalledApp as_installed_app() const { return InstalledApp{name, id, path}; }
  bool operator==(const IgnoredAppEntry&) const = default;
};

// --- history

namespace detail {
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
}  // namespace detail

// One history row as the pages receive it (the image file's path, signature and size stay in
// the database). JSON: {id, text, createdAt, sensitive, source, kind, thumb, width, height}.
struct HistoryItem {
  std::int64_t id = 0;
  std::string text;
  std::string created_at;
  bool sensitive = false;
  std::string source;
  std::string kind;
  std::optional<std::string> thumb{};
  std::optional<std::int64_t> width{};
  std::optional<std::int64_t> height{};
  bool operator==(const HistoryItem&) const = default;
};

inline void to_json(nlohmann::ordered_json& j, const HistoryItem& item) {
  j = nlohmann::ordered_json::object();
  j["id"] = item.id;
  j["text"] = item.text;
  j["createdAt"] = item.created_at;
  j["sensitive"] = item.sensitive;
  j["source"] = item.source;
  j["kind"] = item.kind;
  j["thumb"] = detail::or_null(item.thumb);
  j["width"] = detail::or_null(item.width);
  j["height"] = detail::or_null(item.height);
}

// The answer of the two save commands. JSON: {kept, id, reason, rowCount}.
struct SaveResult {
  bool kept = false;
  std::optional<std::int64_t> id{};
  std::optional<std::string> reason{};
  std::int64_t row_count = 0;
  bool operator==(const SaveResult&) const = default;
};

inline void to_json(nlohmann::ordered_json& j, const SaveResult& result) {
  j = nlohmann::ordered_json::object();
  j["kept"] = result.kept;
  j["id"] = detail::or_null(result.id);
  j["reason"] = detail::or_null(result.reason);
  j["rowCount"] = result.row_count;
}

// Today's AI usage. JSON: {day, requests, inputTokens, outputTokens}.
struct AiUsage {
  std::string day;
  std::int64_t requests = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  bool operator==(const AiUsage&) const = default;
};

inline void to_json(nlohmann::ordered_json& j, const AiUsage& usage) {
  j = nlohmann::ordered_json::object();
  j["day"] = usage.day;
  j["requests"] = usage.requests;
  j["inputTokens"] = usage.input_tokens;
  j["outputTokens"] = usage.output_tokens;
}

// The clipboard text with the application in front when it was read. JSON: {text, sourceApp}.
struct ClipboardSnapshot {
  std::string text;
  std::optional<InstalledApp> source_app{};
  bool operator==(const ClipboardSnapshot&) const = default;
};

inline void to_json(nlohmann::ordered_json& j, const ClipboardSnapshot& snapshot) {
  j = nlohmann::ordered_json::object();
  j["text"] = snapshot.text;
  j["sourceApp"] = detail::or_null(snapshot.source_app);
}

// A small preview of the clipboard image with the full image's signature.
// JSON: {dataUrl, signature}.
struct ImagePreview {
  std::string data_url;
  std::string signature;
  bool operator==(const ImagePreview&) const = default;
};

inline void to_json(nlohmann::ordered_json& j, const ImagePreview& preview) {
  j = nlohmann::ordered_json::object();
  j["dataUrl"] = preview.data_url;
  j["signature"] = preview.signature;
}

// --- AI

// The local Ollama server: plain HTTP on loopback, no path, no trailing slash.
inline constexpr const char* kDefaultOllamaBaseUrl = "http://localhost:11434";

// The provider choice sent with every AI command (decoded by ai::read_ai_settings).
// JSON: {provider, model, translateTo, ollamaBaseUrl?}.
struct AiSettings {
  std::string provider;  // "openai", "anthropic", "ollama", "managed"; anything else: samples
  std::string model;     // a model id, "auto" or empty
  std::string translate_to;
  std::string ollama_base_url = kDefaultOllamaBaseUrl;
  bool operator==(const AiSettings&) const = default;
};

}  // namespace models
