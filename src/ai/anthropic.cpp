/*
 * Sends text or image requests to the Anthropic Messages API and turns the answer into text or a
 * readable error. The overloads that take settings fetch the stored key and base address and pass
 * them to the overloads that take a Connection, which build the JSON body. Every request goes
 * through send_messages, which handles transport errors, non-2xx statuses and bad JSON and redacts
 * the failure text. For text and images, post_messages then reports usage and extracts the answer;
 * the connection test looks only at the answer's type.
 */
#include "ai/anthropic.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "ai/answer_json.hpp"
#include "ai/http.hpp"
#include "ai/keyring.hpp"
#include "ai/openai.hpp"
#include "ai/redact.hpp"
#include "base/text.hpp"
#include "base/try.hpp"

namespace anthropic {

namespace {

using Json = nlohmann::json;

// The longest answer kept; the output is capped at a few thousand tokens.
constexpr std::size_t kAnswerLimit = 8u << 20;

// The stage tells how far the request got, so the user can tell a local setup problem from an
// unreachable host or a broken answer.
std::string client_failure(const http::Error& error) {
  switch (error.stage) {
    case http::Stage::Setup:
    case http::Stage::Part:
      return "Could not create Anthropic client: " + error.message;
    case http::Stage::Send:
      return "Could not reach Anthropic: " + error.message;
    case http::Stage::Read:
      return "Could not read Anthropic response: " + error.message;
  }
  // Reached only by a stage value outside the cases above; the function still has to return
  // something then.
  return error.message;
}

// Posts one Messages body and gives the parsed JSON of a 2xx answer, or the failure text.
std::expected<Json, std::string> send_messages(const Connection& connection, const Json& body) {
  // The key travels in a custom header, which a followed redirect would hand to another host:
  // http::send never follows one.
  http::Request request{
      .method = "POST",
      .url = connection.base_url + "/v1/messages",
      .headers = {{"x-api-key", std::string(text::trim_white_space(connection.key))},
                  {"anthropic-version", kApiVersion},
                  {"content-type", "application/json"}},
      .body = answer_json::dump(body),
      .timeout = connection.timeout,
      .max_body = kAnswerLimit};
  // Without the key or any bearer credential that an echoing server put into the text.
  auto failure = [&connection](std::string text) {
    return std::unexpected(redact::secrets(std::move(text), {connection.key}));
  };
  auto response = http::send(request);
  if (!response) return failure(client_failure(response.error()));
  // A 3xx answer counts as a failure too, because redirects are not followed.
  if (response->status < 200 || response->status > 299)
    return failure(parse_anthropic_error(response->status, response->body));
  // A 2xx status does not guarantee JSON, so the parser's exception is turned into an ordinary
  // error here and does not leave the function.
  try {
    return Json::parse(response->body);
  } catch (const Json::parse_error& e) {
    return failure("Anthropic returned invalid JSON: " + answer_json::parse_message(e));
  }
}

// Posts one Messages body and gives the answer text, reporting usage first when it has some.
std::expected<std::string, std::string> post_messages(const Connection& connection,
                                                      const Json& body, const UsageSink& on_usage) {
  auto answer = TRY(send_messages(connection, body));
  if (answer.is_object()) {
    // An empty std::function throws when called, so the sink is tested as well. Usage is reported
    // before the text is extracted because the tokens are spent even when the answer turns out to
    // hold no text.
    if (auto usage = answer.find("usage"); usage != answer.end() && on_usage)
      on_usage(answer_json::token_count(*usage, "input_tokens"),
               answer_json::token_count(*usage, "output_tokens"));
  }
  return resolve_anthropic_result(answer);
}

}  // namespace

std::expected<Connection, std::string> connection() {
  // The key is looked up on every call, unlike the base address below, so a newly stored key takes
  // effect without a restart. A failed lookup returns before the address is read.
  auto key = TRY(keyring::get_stored_api_key("anthropic"));
  // Read once: an ignored override is reported once, not on every call.
  static const std::string base = http::base_url(kBaseUrlEnv, kDefaultBaseUrl);
  return Connection{base, std::move(key)};
}

std::expected<std::string, std::string> run_text(const models::AiSettings& settings,
                                                 std::string_view instruction,
                                                 std::string_view input,
                                                 const UsageSink& on_usage) {
  auto target = TRY(connection());
  return run_text(target, settings.model, instruction, input, on_usage);
}

std::expected<std::string, std::string> run_text(const Connection& connection,
                                                 std::string_view model,
                                                 std::string_view instruction,
                                                 std::string_view input,
                                                 const UsageSink& on_usage) {
  // Json::array states that the messages form a list; bare nested braces would leave nlohmann's
  // initializer rules to choose between object and array.
  Json body = {{"max_tokens", kTextOutputLimit},
               {"messages", Json::array({{{"content", std::string(input)}, {"role", "user"}}})},
               {"model", anthropic_model(model)},
               {"system", std::string(instruction)}};
  return post_messages(connection, body, on_usage);
}

std::expected<std::string, std::string> run_image(const models::AiSettings& settings,
                                                  std::string_view instruction,
                                                  std::string_view image_base64,
                                                  std::string_view media_type,
                                                  const UsageSink& on_usage) {
  auto target = TRY(connection());
  return run_image(target, settings.model, instruction, image_base64, media_type, on_usage);
}

std::expected<std::string, std::string> run_image(
    const Connection& connection, std::string_view model, std::string_view instruction,
    std::string_view image_base64, std::string_view media_type, const UsageSink& on_usage) {
  Json image = {{"source",
                 {{"data", std::string(image_base64)},
                  {"media_type", std::string(media_type)},
                  {"type", "base64"}}},
                {"type", "image"}};
  // For images the instruction travels as a text block after the image in the same user message,
  // not as a "system" member as in run_text.
  Json note = {{"text", std::string(instruction)}, {"type", "text"}};
  Json body = {
      {"max_tokens", kImageOutputLimit},
      {"messages", Json::array({{{"content", Json::array({image, note})}, {"role", "user"}}})},
      {"model", anthropic_model(model)}};
  return post_messages(connection, body, on_usage);
}

// One output token is enough to prove that key, address and model work. The answer is not passed
// to resolve_anthropic_result, because a reply stopped at one token may carry no text and would be
// reported as cut off. No usage is reported.
std::expected<std::string, std::string> test_connection(const Connection& connection) {
  Json body = {{"max_tokens", 1},
               {"messages", Json::array({{{"content", "ping"}, {"role", "user"}}})},
               {"model", kDefaultModel}};
  auto answer = TRY(send_messages(connection, body));
  // For an answer that is not an object the iterator is set to end(), so the test below covers
  // both a wrong shape and a missing type.
  auto type = answer.is_object() ? answer.find("type") : answer.end();
  if (type == answer.end() || *type != "message")
    return std::unexpected(std::string("Anthropic returned an unexpected answer: not a message."));
  return std::string("Anthropic connection OK.");
}

// A setting without the "claude-" prefix, such as a blank one or another provider's model name,
// falls back to the default. The match is case-sensitive and is made after trimming.
std::string anthropic_model(std::string_view setting) {
  std::string_view trimmed = text::trim_white_space(setting);
  return trimmed.starts_with("claude-") ? std::string(trimmed) : std::string(kDefaultModel);
}

std::string parse_anthropic_error(long status, std::string_view body) {
  // Parsing without exceptions matters here: an error body may be HTML or empty, and then
  // failure_text falls back to the trimmed body.
  Json parsed = Json::parse(body, nullptr, false);
  const Json::json_pointer pointer("/error/message");
  // This points into `parsed` and avoids a copy, so `parsed` must live until failure_text has
  // returned. contains() is asked first because at() throws on a missing path.
  const std::string* message = nullptr;
  if (!parsed.is_discarded() && parsed.contains(pointer) && parsed.at(pointer).is_string())
    message = &parsed.at(pointer).get_ref<const std::string&>();
  return answer_json::failure_text("Anthropic", status, body, message);
}

// Joins the text blocks, each trimmed, with line breaks and skips blocks of other types or shapes.
// Blocks " Hello ", " " and "World" give "Hello\nWorld"; with stop_reason "max_tokens" the
// truncation note follows.
std::expected<std::string, std::string> resolve_anthropic_result(const Json& answer) {
  std::string joined;
  bool cut_off = false;
  if (answer.is_object()) {
    auto reason = answer.find("stop_reason");
    cut_off = reason != answer.end() && reason->is_string() && *reason == "max_tokens";
    auto content = answer.find("content");
    if (content != answer.end() && content->is_array()) {
      for (const Json& block : *content) {
        if (!block.is_object()) continue;
        auto type = block.find("type");
        auto piece = block.find("text");
        if (type == block.end() || *type != "text" || piece == block.end() || !piece->is_string())
          continue;
        std::string_view trimmed = text::trim_white_space(piece->get_ref<const std::string&>());
        if (trimmed.empty()) continue;
        if (!joined.empty()) joined += '\n';
        joined += trimmed;
      }
    }
  }
  std::string text(text::trim_white_space(joined));
  // A partial answer is still returned, marked with the note. Being cut off becomes an error only
  // when no text arrived at all.
  if (!text.empty()) return cut_off ? text + openai::kTruncationNote : text;
  if (cut_off)
    return std::unexpected(
        std::string("The response was cut off at the length limit — try shorter input."));
  return std::unexpected(std::string("Anthropic response did not include output text."));
}

}  // namespace anthropic
