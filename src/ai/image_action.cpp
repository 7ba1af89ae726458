/*
 * Turns one image into a provider's text answer. run_image_ai_action_impl reads the image, encodes
 * it as a PNG data URL that aims to fit the provider's size limit, settles the instruction and
 * calls the function for the provider named in the settings. It returns the answer together with
 * the URL that was sent, or an error that image_refusal may have reworded. The provider calls come
 * in as an ImageProviders value; live_image_providers fills one with the real clients.
 */
#include "ai/image_action.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ai/anthropic.hpp"
#include "ai/instructions.hpp"
#include "ai/managed.hpp"
#include "ai/ollama.hpp"
#include "ai/openai.hpp"
#include "base/text.hpp"
#include "base/try.hpp"

namespace ai {

namespace {

// Anthropic refuses images over 5 MB; counted on the Base64 text, the larger of the two sizes.
constexpr std::size_t kAnthropicImageLimit = 5u * 1024 * 1024;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Cuts by length without checking the prefix, so the argument must come from images::png_data_url.
// On a string shorter than the prefix substr would throw.
std::string_view base64_of(std::string_view data_url) {
  return data_url.substr(kPngDataUrlPrefix.size());
}

}  // namespace

std::string image_instruction(std::string_view action,
                              const std::optional<std::string>& instruction,
                              std::string_view translate_to) {
  // An instruction of nothing but white space counts as absent. One with text is returned as
  // given, not trimmed.
  if (instruction && !text::trim_white_space(*instruction).empty()) return *instruction;
  return ai_instructions(action, translate_to);
}

std::string image_refusal(std::string_view provider, std::string error) {
  const std::string e = ascii_lower(error);
  // Expects lower-case words, because it searches the lowered copy. The original error keeps its
  // case and is what the caller gets when nothing matches.
  auto has = [&e](const char* word) { return e.find(word) != std::string::npos; };
  const bool mentions_image = has("image") || has("vision") || has("modality");
  const bool unsupported = has("not support") || has("unsupported");
  bool refused = false;
  // For these two an error must name images and a lack of support, as in "This model does not
  // support image input". For ollama "unsupported" alone is enough, or "image" and "support"
  // anywhere in the text.
  if (provider == "openai" || provider == "anthropic")
    refused = mentions_image && unsupported;
  else if (provider == "ollama")
    refused = unsupported || (has("image") && has("support"));
  return refused ? std::string(kImageRefusal) : std::move(error);
}

std::size_t image_size_limit(std::string_view provider) {
  // 0 means no limit; image_data_url then returns its first encoding.
  return provider == "anthropic" ? kAnthropicImageLimit : 0;
}

std::expected<std::string, std::string> image_data_url(const images::RgbaImage& image,
                                                       std::size_t limit) {
  const images::Size fitted = images::fitted_size(image.width, image.height, kImageMaxSide);
  std::uint32_t side = std::max(fitted.width, fitted.height);
  for (;;) {
    // Each round scales the original pixels again, not the previous result, so the losses of
    // repeated scaling do not add up.
    auto png = TRY(images::downscale_rgba_to_png(image.width, image.height, image.pixels, side));
    std::string url = images::png_data_url(png);
    const std::size_t encoded = url.size() - kPngDataUrlPrefix.size();
    // Only the Base64 part is measured, without the data URL prefix. A side of 1 cannot shrink
    // further, so that result is returned whatever its size.
    if (limit == 0 || encoded <= limit || side <= 1) return url;
    // PNG size follows the pixel count: shrink both sides by the square root of the excess, with
    // a margin so that one more round is rarely needed.
    const double shrink = std::sqrt(double(limit) / double(encoded)) * 0.9;
    // With text four times the limit, shrink is 0.5 * 0.9 = 0.45 and a side of 1000 becomes 450.
    // The upper bound of side - 1 makes every round smaller, so the loop ends; side is at least 2
    // here, which keeps the clamp's bounds in order.
    side = std::clamp<std::uint32_t>(std::uint32_t(side * shrink), 1, side - 1);
  }
}

std::expected<ImageActionResult, std::string> run_image_ai_action_impl(
    const ImageProviders& providers, const ImageSource& read_image, std::string_view action,
    const models::AiSettings& settings, const std::optional<std::string>& instruction) {
  std::optional<images::RgbaImage> image = read_image();
  if (!image) return std::unexpected(std::string(kNoClipboardImage));
  const std::string& provider = settings.provider;
  std::string url = TRY(image_data_url(*image, image_size_limit(provider)));
  image.reset();  // the decoded pixels are not needed while the request waits

  const std::string resolved = image_instruction(action, instruction, settings.translate_to);
  std::expected<std::string, std::string> answer;
  if (provider == "openai") {
    answer = providers.openai(settings, resolved, url, providers.record_usage);
  } else if (provider == "anthropic") {
    answer = providers.anthropic(settings, resolved, url, providers.record_usage);
  } else if (provider == "ollama") {
    answer = providers.ollama(settings, resolved, url, providers.record_usage);
  } else if (provider == "managed") {
    // The one branch that passes the action's name and no usage callback.
    answer = providers.managed(action, resolved, base64_of(url), "image/png");
  } else {
    return std::unexpected("Image actions aren't supported on the " + provider + " provider.");
  }
  if (!answer) return std::unexpected(image_refusal(provider, std::move(answer.error())));
  return ImageActionResult{std::move(*answer), std::move(url)};
}

ImageProviders live_image_providers(UsageSink record_usage) {
  ImageProviders providers;
  providers.openai = [](const models::AiSettings& settings, std::string_view instruction,
                        std::string_view data_url,
                        const UsageSink& on_usage) -> std::expected<std::string, std::string> {
    auto reply = TRY(openai::run_image(settings, instruction, data_url, on_usage));
    // Only the text of the reply goes on, which gives this provider the same result type as the
    // others.
    return std::move(reply.text);
  };
  providers.anthropic = [](const models::AiSettings& settings, std::string_view instruction,
                           std::string_view data_url, const UsageSink& on_usage) {
    return anthropic::run_image(settings, instruction, base64_of(data_url), "image/png", on_usage);
  };
  providers.ollama = [](const models::AiSettings& settings, std::string_view instruction,
                        std::string_view data_url, const UsageSink& on_usage) {
    return ollama::run_image(settings, instruction, base64_of(data_url), on_usage);
  };
  providers.managed = [](std::string_view, std::string_view instruction,
                         std::string_view png_base64, std::string_view media_type) {
    return managed::call_managed_image(instruction, png_base64, media_type);
  };
  // Stored beside the calls; run_image_ai_action_impl passes it to each provider that takes a
  // usage callback.
  providers.record_usage = std::move(record_usage);
  return providers;
}

}  // namespace ai
