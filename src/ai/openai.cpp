/*
 * Asks the OpenAI API for text replies to text or images, for audio transcripts and for its model
 * list. The overloads that take settings fetch a connection (address and key) and pass it to the
 * overloads that do the work. Text and image calls build a JSON body and share one path that posts
 * it, reports token usage and then extracts the text. Transcription sends a form and reads the
 * response itself, because it words one transport failure differently. Failure texts built from a
 * server's answer or a transport error are stripped of the key before they are returned.
 */
#include "ai/openai.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "ai/answer_json.hpp"
#include "ai/http.hpp"
#include "ai/keyring.hpp"
#include "ai/redact.hpp"
#include "base/text.hpp"
#include "base/try.hpp"

namespace openai {

namespace {

using Json = nlohmann::json;

using answer_json::dump;
using answer_json::parse_message;
using answer_json::token_count;

// The longest answers kept: a model list, an action's answer (its output is capped at a few
// thousand tokens) and a transcript.
constexpr std::size_t kModelListLimit = 4u << 20;
constexpr std::size_t kAnswerLimit = 8u << 20;
constexpr std::size_t kTranscriptLimit = 4u << 20;

// Gives the raw transport message, so callers pass the result through failure(), which removes the
// key. `Part` shares the wording of `Setup` here; transcribe handles that stage before it calls
// this.
std::string client_failure(const http::Error& error) {
  switch (error.stage) {
    case http::Stage::Setup:
    case http::Stage::Part:
      return "Could not create OpenAI client: " + error.message;
    case http::Stage::Send:
      return "Could not reach OpenAI: " + error.message;
    case http::Stage::Read:
      return "Could not read OpenAI response: " + error.message;
  }
  return error.message;
}

// A failure text without the key or any bearer credential that an echoing server put into it.
std::unexpected<std::string> failure(const Connection& connection, std::string text) {
  // The key is handed over explicitly, since an echoed copy need not stand behind the word
  // "Bearer".
  return std::unexpected(redact::secrets(std::move(text), {connection.key}));
}

// Sends one request with the key and gives any answer, or the transport failure.
std::expected<http::Response, http::Error> send(const Connection& connection,
                                                http::Request request) {
  // Callers set only the path, such as "/v1/models"; the address is put in front here.
  request.url = connection.base_url + request.url;
  // Overwrites whatever time-out the request carried: the connection's value is the one that
  // counts.
  request.timeout = connection.timeout;
  // The key is trimmed because a stray line break from pasting would not be legal inside a header
  // value. Headers set by the caller stay, after this one.
  request.headers.insert(
      request.headers.begin(),
      {"Authorization", "Bearer " + std::string(text::trim_white_space(connection.key))});
  return http::send(request);
}

// Sends one request and gives the parsed JSON of a 2xx answer, or the failure text.
std::expected<Json, std::string> exchange(const Connection& connection, http::Request request) {
  auto response = send(connection, std::move(request));
  if (!response) return failure(connection, client_failure(response.error()));
  if (response->status < 200 || response->status > 299)
    return failure(connection, parse_openai_error(response->status, response->body));
  try {
    // The throwing form of parse is used because its message becomes part of the failure text.
    return Json::parse(response->body);
  } catch (const Json::parse_error& e) {
    return failure(connection, "OpenAI returned invalid JSON: " + parse_message(e));
  }
}

// Posts one Responses body; reports usage before the text is extracted.
std::expected<Reply, std::string> respond(const Connection& connection, const Json& body,
                                          const UsageSink& on_usage) {
  http::Request request{.method = "POST",
                        .url = "/v1/responses",
                        .headers = {{"Content-Type", "application/json"}},
                        .body = dump(body),
                        .max_body = kAnswerLimit};
  auto answer = TRY(exchange(connection, std::move(request)));
  Reply reply;
  if (answer.is_object()) {
    // Without a `usage` member the counts keep the defaults of Reply and the sink is not called.
    if (auto usage = answer.find("usage"); usage != answer.end()) {
      reply.input_tokens = token_count(*usage, "input_tokens");
      reply.output_tokens = token_count(*usage, "output_tokens");
      if (on_usage) on_usage(reply.input_tokens, reply.output_tokens);
    }
  }
  // TRY leaves the function when no text is found. By then the usage has been reported, so an
  // answer that spent its tokens without giving text is still counted.
  auto text = TRY(resolve_openai_result(answer));
  reply.text = std::move(text);
  return reply;
}

}  // namespace

// The key is asked for on every call, but the address is fixed for the life of the process by the
// first call that gets a key; a later change of the environment variable has no effect. The
// time-out keeps the default of Connection.
std::expected<Connection, std::string> connection() {
  auto key = TRY(keyring::get_stored_api_key("openai"));
  // Read once: an ignored override is reported once, not on every call.
  static const std::string base = http::base_url(kBaseUrlEnv, kDefaultBaseUrl);
  return Connection{base, std::move(key)};
}

std::expected<Reply, std::string> run_text(const models::AiSettings& settings,
                                           std::string_view instruction, std::string_view input,
                                           const UsageSink& on_usage) {
  // A local named `connection` would hide the function inside its own initialiser, hence another
  // name.
  auto target = TRY(connection());
  return run_text(target, settings.model, instruction, input, on_usage);
}

std::expected<Reply, std::string> run_text(const Connection& connection, std::string_view model,
                                           std::string_view instruction, std::string_view input,
                                           const UsageSink& on_usage) {
  Json body = {{"input", std::string(input)},
               {"instructions", std::string(instruction)},
               {"max_output_tokens", kTextOutputLimit},
               {"model", openai_model(model)}};
  return respond(connection, body, on_usage);
}

std::expected<Reply, std::string> run_image(const models::AiSettings& settings,
                                            std::string_view instruction,
                                            std::string_view image_data_url,
                                            const UsageSink& on_usage) {
  auto target = TRY(connection());
  return run_image(target, settings.model, instruction, image_data_url, on_usage);
}

std::expected<Reply, std::string> run_image(const Connection& connection, std::string_view model,
                                            std::string_view instruction,
                                            std::string_view image_data_url,
                                            const UsageSink& on_usage) {
  // The instruction travels twice: as a text part beside the image, and in `instructions` below.
  // The image URL is passed on unchanged.
  Json parts = Json::array({{{"text", std::string(instruction)}, {"type", "input_text"}},
                            {{"image_url", std::string(image_data_url)}, {"type", "input_image"}}});
  Json body = {{"input", Json::array({{{"content", std::move(parts)}, {"role", "user"}}})},
               {"instructions", std::string(instruction)},
               {"max_output_tokens", kImageOutputLimit},
               {"model", openai_model(model)}};
  return respond(connection, body, on_usage);
}

std::expected<std::string, std::string> transcribe(const models::AiSettings& settings,
                                                   std::string_view audio,
                                                   std::string_view mime_type,
                                                   const std::optional<std::string>& language) {
  auto target = TRY(connection());
  return transcribe(target, settings.model, audio, mime_type, language);
}

// Posts the recording as form parts and gives the transcript. The model setting goes through
// transcribe_model, so a chat model left in the settings does not reach this endpoint.
std::expected<std::string, std::string> transcribe(const Connection& connection,
                                                   std::string_view model, std::string_view audio,
                                                   std::string_view mime_type,
                                                   const std::optional<std::string>& language) {
  http::Request request{
      .method = "POST", .url = "/v1/audio/transcriptions", .max_body = kTranscriptLimit};
  // The file name matters because the service reads the audio format from its extension:
  // "audio/mpeg" is sent as "audio.mp3", with the MIME type itself kept as the part's content
  // type.
  request.form.push_back({.name = "file",
                          .data = std::string(audio),
                          .filename = "audio." + audio_extension(mime_type),
                          .content_type = std::string(mime_type)});
  request.form.push_back({.name = "model", .data = transcribe_model(model)});
  // The parsing below relies on this choice, which yields an object with a `text` member.
  request.form.push_back({.name = "response_format", .data = "json"});
  // A missing or blank language is left out, which lets the service detect it; any other is sent
  // as given.
  if (language && !text::trim_white_space(*language).empty())
    request.form.push_back({.name = "language", .data = *language});
  auto response = send(connection, std::move(request));
  if (!response) {
    // Must come before client_failure, which would describe a bad audio part as a client that
    // could not be created.
    if (response.error().stage == http::Stage::Part)
      return failure(connection, "audio part error: " + response.error().message);
    return failure(connection, client_failure(response.error()));
  }
  if (response->status < 200 || response->status > 299)
    return failure(connection, parse_openai_error(response->status, response->body));
  // Parsed without exceptions: invalid JSON, a non-object and a missing `text` all end in the same
  // failure at the bottom.
  Json answer = Json::parse(response->body, nullptr, false);
  if (answer.is_object()) {
    auto transcript = answer.find("text");
    // An empty transcript is a success, as a silent recording may well give one; text and image
    // replies treat empty text as a failure.
    if (transcript != answer.end() && transcript->is_string())
      return transcript->get<std::string>();
  }
  return std::unexpected(std::string("OpenAI transcription returned no text."));
}

// Compares the whole string, parameters included: "audio/webm;codecs=opus" matches no line and
// gets "webm" from the fallback, as does an empty type.
std::string audio_extension(std::string_view mime_type) {
  if (mime_type == "audio/ogg") return "ogg";
  if (mime_type == "audio/wav" || mime_type == "audio/x-wav") return "wav";
  if (mime_type == "audio/mp3" || mime_type == "audio/mpeg") return "mp3";
  if (mime_type == "audio/mp4" || mime_type == "audio/m4a") return "m4a";
  return "webm";
}

// Only names listed in kTranscribeModels pass. "auto", a blank setting or a chat model's name all
// lead to whisper-1.
std::string transcribe_model(std::string_view setting) {
  std::string_view trimmed = text::trim_white_space(setting);
  for (const char* model : kTranscribeModels)
    if (trimmed == model) return model;
  return "whisper-1";
}

std::expected<std::vector<std::string>, std::string> list_openai_models_impl() {
  auto target = TRY(connection());
  return list_models(target);
}

std::expected<std::vector<std::string>, std::string> list_models(const Connection& connection) {
  auto answer = TRY(
      exchange(connection,
               http::Request{.method = "GET", .url = "/v1/models", .max_body = kModelListLimit}));
  std::vector<std::string> ids;
  // An answer without a `data` list gives an empty result here, whereas test_connection reports it
  // as a failure.
  if (answer.is_object()) {
    auto data = answer.find("data");
    if (data != answer.end() && data->is_array()) {
      for (const Json& model : *data) {
        if (!model.is_object()) continue;
        auto id = model.find("id");
        // The type is tested first because get_ref throws when the value is not a string.
        if (id != model.end() && id->is_string() &&
            is_chat_model(id->get_ref<const std::string&>()))
          ids.push_back(id->get<std::string>());
      }
    }
  }
  // Descending by bytes, not by version number: "gpt-4", "gpt-5", "gpt-4o" come out as "gpt-5",
  // "gpt-4o", "gpt-4".
  std::sort(ids.begin(), ids.end(), std::greater<>());
  return ids;
}

std::expected<std::string, std::string> test_connection(const Connection& connection) {
  auto answer = TRY(
      exchange(connection,
               http::Request{.method = "GET", .url = "/v1/models", .max_body = kModelListLimit}));
  // Points into `answer`, and stays null unless `data` is present and is an array.
  const Json* data = nullptr;
  if (answer.is_object()) {
    auto found = answer.find("data");
    if (found != answer.end() && found->is_array()) data = &*found;
  }
  if (!data)
    return std::unexpected(std::string("OpenAI returned an unexpected answer: no `data` list."));
  // Counts every entry, without the chat filter of list_models, so the number can exceed the
  // length of that list. An empty array still passes, with 0 models.
  return "OpenAI connection OK. " + std::to_string(data->size()) + " models available.";
}

std::string openai_model(std::string_view setting) {
  // Any other setting is returned unchanged and is not checked against is_chat_model.
  if (setting == "auto" || text::trim_white_space(setting).empty()) return kDefaultModel;
  return std::string(setting);
}

// The service nests its text as {"error": {"message": "…"}}. If any level is missing or has
// another type, or the body is no JSON at all, such as a proxy's HTML page, the last line passes a
// null message instead.
std::string parse_openai_error(long status, std::string_view body) {
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_object()) {
    auto error = parsed.find("error");
    if (error != parsed.end() && error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string())
        return answer_json::failure_text("OpenAI", status, body,
                                         &message->get_ref<const std::string&>());
    }
  }
  return answer_json::failure_text("OpenAI", status, body, nullptr);
}

// Takes the top-level `output_text` when it holds more than blanks, and otherwise gathers the text
// pieces under `output`. Whether the answer was cut off is settled first, since it changes both
// the successful and the failing result.
std::expected<std::string, std::string> resolve_openai_result(const Json& answer) {
  std::string text;
  bool cut_off = false;
  if (answer.is_object()) {
    if (auto details = answer.find("incomplete_details");
        details != answer.end() && details->is_object()) {
      auto reason = details->find("reason");
      // Other reasons, such as a content filter, leave this false, so their partial text gets no
      // truncation note.
      cut_off = reason != details->end() && reason->is_string() && *reason == "max_output_tokens";
    }
    if (auto output_text = answer.find("output_text");
        output_text != answer.end() && output_text->is_string())
      text = text::trim_white_space(output_text->get_ref<const std::string&>());
    if (text.empty()) {
      auto output = answer.find("output");
      if (output != answer.end() && output->is_array()) {
        std::string joined;
        for (const Json& item : *output) {
          if (!item.is_object()) continue;
          auto content = item.find("content");
          if (content == item.end() || !content->is_array()) continue;
          for (const Json& part : *content) {
            if (!part.is_object()) continue;
            // The part's `type` is not looked at: any part with a string `text` contributes.
            auto piece = part.find("text");
            if (piece == part.end() || !piece->is_string()) continue;
            std::string_view trimmed = text::trim_white_space(piece->get_ref<const std::string&>());
            if (trimmed.empty()) continue;
            // The line break goes only between pieces that have content: " a ", "  " and "b" give
            // "a", a line break, then "b".
            if (!joined.empty()) joined += '\n';
            joined += trimmed;
          }
        }
        text = text::trim_white_space(joined);
      }
    }
  }
  // A cut-off answer with some text is a success, marked by the appended note.
  if (!text.empty()) return cut_off ? text + kTruncationNote : text;
  // Reasoning models can use up the output limit before writing any visible text, which is why the
  // message suggests another kind of model.
  if (cut_off)
    return std::unexpected(std::string(
        "The response was cut off at the length limit — try shorter input or a non-reasoning "
        "model."));
  return std::unexpected(std::string("OpenAI response did not include output text."));
}

// An excluded marker anywhere in the id outweighs a matching prefix. Only the id is lowered, so
// entries in both tables have to be lower case to match.
bool is_chat_model(std::string_view id) {
  std::string lower(id);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (const char* marker : kExcludedModelMarkers)
    if (lower.find(marker) != std::string::npos) return false;
  return std::any_of(std::begin(kChatModelPrefixes), std::end(kChatModelPrefixes),
                     [&lower](const char* prefix) { return lower.starts_with(prefix); });
}

}  // namespace openai
