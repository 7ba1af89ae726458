/*
 * Sends text and image chats to an Ollama server, lists its installed models and probes whether it
 * answers. The two public chat calls only build a user message; the shared chat function then
 * settles the address, picks a model and posts. Every request passes through one exchange helper
 * that turns transport failures, non-2xx statuses and bad JSON into a failure text, which TRY
 * hands up to the caller. That helper needs an address already normalised, so each public entry
 * cleans it first. Nothing is remembered between calls.
 */
#include "ai/ollama.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "ai/answer_json.hpp"
#include "ai/http.hpp"
#include "ai/redact.hpp"
#include "base/text.hpp"
#include "base/try.hpp"

namespace ollama {

namespace {

using Json = nlohmann::json;

// Only selects the wording of the "no models" failure; both kinds send the same shape of request.
enum class Kind { Text, Image };

// The longest answers kept: the installed models, and a chat answer (a local model writes a few
// hundred kilobytes at most within the time-out).
constexpr std::size_t kModelListLimit = 4u << 20;
constexpr std::size_t kAnswerLimit = 8u << 20;

// Sends one request to the normalised `base` and gives the parsed JSON of a 2xx answer, or the
// failure text. Whatever keeps the request from going out reads as a server that is not running.
std::expected<Json, std::string> exchange(const std::string& base, http::Request request) {
  // The request arrives with just a path that starts with "/", so `base` must not end in one: a
  // leftover slash would give "//api/tags".
  request.url = base + request.url;
  // No key is sent, but a server in between may add and echo credentials of its own.
  auto failure = [](std::string text) { return std::unexpected(redact::secrets(std::move(text))); };
  // The error side holds transport failures only. An HTTP error status arrives as an ordinary
  // response and is sorted out further down.
  auto response = http::send(request);
  if (!response) {
    switch (response.error().stage) {
      case http::Stage::Setup:
      case http::Stage::Part:
        return failure("Could not create Ollama client: " + response.error().message);
      case http::Stage::Send:
        // The transport's own message is dropped here; the address is quoted instead, so that a
        // mistyped setting shows.
        return failure("Ollama isn't running at " + base + " — start Ollama and try again.");
      case http::Stage::Read:
        return failure("Could not read Ollama response: " + response.error().message);
    }
    return failure(response.error().message);
  }
  // A 204 with an empty body passes this test and then fails below as invalid JSON, since an empty
  // text does not parse.
  if (response->status < 200 || response->status > 299)
    return failure(parse_ollama_error(response->status, response->body));
  try {
    return Json::parse(response->body);
  } catch (const Json::parse_error& e) {
    // Parse errors of nlohmann can quote the text read last, so this message is redacted like the
    // others. Catching here keeps the exception from reaching callers, who expect a failure text.
    return failure("Ollama returned invalid JSON: " + answer_json::parse_message(e));
  }
}

// Needs a normalised `base`. A 2xx answer of the wrong shape gives an empty list, not a failure,
// so chat then reports that no models were found.
std::expected<std::vector<std::string>, std::string> installed_models(
    const std::string& base, std::chrono::milliseconds timeout) {
  auto tags = TRY(exchange(
      base, http::Request{.url = "/api/tags", .timeout = timeout, .max_body = kModelListLimit}));
  return parse_ollama_models(tags);
}

// Resolves the model (asking the server when it is "auto"), sends the chat and gives its text.
std::expected<std::string, std::string> chat(const models::AiSettings& settings,
                                             std::string_view instruction, Json user, Kind kind,
                                             const UsageSink& on_usage,
                                             std::chrono::milliseconds timeout) {
  const std::string base = normalize_ollama_base_url(settings.ollama_base_url);
  // With no installed model to offer, the result is empty exactly when the setting is blank or
  // "auto". Only then is the extra request for the list made.
  std::optional<std::string> model = ollama_model(settings.model, std::nullopt);
  if (!model) {
    // Each request is given the full time-out, so with kTimeout an "auto" chat may wait 120 s for
    // the list and another 120 s for the answer.
    auto names = TRY(installed_models(base, timeout));
    // front() on an empty vector is undefined, hence the test. With "auto" and the list "a", "b"
    // the model becomes "a".
    model = ollama_model(settings.model,
                         names.empty() ? std::nullopt : std::optional<std::string>(names.front()));
  }
  if (!model)
    return std::unexpected(
        std::string(kind == Kind::Text
                        ? "No Ollama models found. Pull one with `ollama pull llama3.2`."
                        : "No Ollama models found. Pull a vision model with `ollama pull llava`."));

  Json messages = Json::array();
  // A blank instruction adds no system message at all; any other is sent untrimmed, ahead of the
  // user message.
  if (!text::trim_white_space(instruction).empty())
    messages.push_back({{"content", std::string(instruction)}, {"role", "system"}});
  messages.push_back(std::move(user));
  // Without `stream` set to false Ollama answers with a series of JSON objects, which the single
  // parse in exchange would reject.
  Json body = {{"messages", std::move(messages)}, {"model", *model}, {"stream", false}};
  auto answer = TRY(exchange(base, http::Request{.method = "POST",
                                                 .url = "/api/chat",
                                                 .headers = {{"content-type", "application/json"}},
                                                 .body = answer_json::dump(body),
                                                 .timeout = timeout,
                                                 .max_body = kAnswerLimit}));
  // Counted before the text is checked, so an answer that ends in the failure below still reports
  // its tokens. Calling an empty std::function would throw, hence the test.
  if (on_usage)
    on_usage(answer_json::token_count(answer, "prompt_eval_count"),
             answer_json::token_count(answer, "eval_count"));
  const Json::json_pointer pointer("/message/content");
  // at() throws on a missing path and get_ref on a wrong type, so both are checked first.
  if (answer.contains(pointer) && answer.at(pointer).is_string()) {
    // A view into `answer`; it is copied into a string before `answer` goes out of scope.
    std::string_view output =
        text::trim_white_space(answer.at(pointer).get_ref<const std::string&>());
    if (!output.empty()) return std::string(output);
  }
  return std::unexpected(std::string("Ollama response did not include output text."));
}

}  // namespace

std::expected<std::string, std::string> run_text(const models::AiSettings& settings,
                                                 std::string_view instruction,
                                                 std::string_view input, const UsageSink& on_usage,
                                                 std::chrono::milliseconds timeout) {
  Json user = {{"content", std::string(input)}, {"role", "user"}};
  return chat(settings, instruction, std::move(user), Kind::Text, on_usage, timeout);
}

std::expected<std::string, std::string> run_image(const models::AiSettings& settings,
                                                  std::string_view instruction,
                                                  std::string_view image_base64,
                                                  const UsageSink& on_usage,
                                                  std::chrono::milliseconds timeout) {
  // Json::array makes `images` a list even though it holds a single element.
  Json user = {
      {"content", ""}, {"images", Json::array({std::string(image_base64)})}, {"role", "user"}};
  return chat(settings, instruction, std::move(user), Kind::Image, on_usage, timeout);
}

std::expected<std::vector<std::string>, std::string> list_ollama_models_impl(
    std::string_view base_url, std::chrono::milliseconds timeout) {
  return installed_models(normalize_ollama_base_url(base_url), timeout);
}

std::expected<std::string, std::string> test_connection(std::string_view base_url,
                                                        std::chrono::milliseconds timeout) {
  auto tags = TRY(
      exchange(normalize_ollama_base_url(base_url),
               http::Request{.url = "/api/tags", .timeout = timeout, .max_body = kModelListLimit}));
  // For anything but an object the iterator is set to end(), so one test below covers both a wrong
  // answer type and a missing member.
  auto models = tags.is_object() ? tags.find("models") : tags.end();
  if (models == tags.end() || !models->is_array())
    return std::unexpected(std::string("Ollama returned an unexpected answer: no `models` list."));
  // Counts only elements with a string `name`: three entries of which one has no name read as 2.
  const std::size_t count = parse_ollama_models(tags).size();
  if (count == 0)
    return std::string(
        "Ollama is running, but no models are installed. Pull one with `ollama pull llama3.2`.");
  return "Ollama connection OK. " + std::to_string(count) + " model(s) installed.";
}

std::string default_ollama_base_url() {
  return models::kDefaultOllamaBaseUrl;
}

std::string normalize_ollama_base_url(std::string_view base_url) {
  std::string_view url = text::trim_white_space(base_url);
  while (url.ends_with('/'))
    url.remove_suffix(1);
  return url.empty() ? default_ollama_base_url() : std::string(url);
}

std::optional<std::string> ollama_model(std::string_view setting,
                                        const std::optional<std::string>& first_installed) {
  std::string_view trimmed = text::trim_white_space(setting);
  // The comparison is case-sensitive: " auto " counts as automatic, while "Auto" is taken as a
  // model name.
  if (!trimmed.empty() && trimmed != kAutoModel) return std::string(trimmed);
  return first_installed;
}

std::string parse_ollama_error(long status, std::string_view body) {
  // The `false` turns exceptions off: a body that is not JSON gives a discarded value, which is
  // not an object, and `message` stays null.
  Json parsed = Json::parse(body, nullptr, false);
  const std::string* message = nullptr;
  if (parsed.is_object()) {
    auto error = parsed.find("error");
    if (error != parsed.end() && error->is_string())
      message = &error->get_ref<const std::string&>();
  }
  // `message` points into `parsed`, which therefore has to live until this call returns.
  return answer_json::failure_text("Ollama", status, body, message);
}

std::vector<std::string> parse_ollama_models(const Json& tags) {
  std::vector<std::string> names;
  if (!tags.is_object()) return names;
  auto models = tags.find("models");
  if (models == tags.end() || !models->is_array()) return names;
  // Duplicates are kept, and the order matters: chat takes the first name for "auto".
  for (const Json& model : *models) {
    if (!model.is_object()) continue;
    auto name = model.find("name");
    if (name != model.end() && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

}  // namespace ollama
