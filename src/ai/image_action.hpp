// Image actions: the clipboard image, scaled to at most 2048 px on its longer side and encoded as
// PNG, goes to the provider named in the settings; the answer comes back with the image as sent.
// Threads: run_image_ai_action_impl blocks on the clipboard and the network (worker threads
// only); the other functions are pure apart from the encoder's own threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/ai.hpp"
#include "base/models.hpp"
#include "history/images.hpp"

namespace ai {

struct ImageActionResult {
  std::string result;
  std::string thumbnail_data_url;  // exactly the data URL that was sent
  bool operator==(const ImageActionResult&) const = default;
};

inline constexpr std::uint32_t kImageMaxSide = 2048;
inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";
inline constexpr const char* kNoClipboardImage = "No image on the clipboard.";
inline constexpr const char* kImageRefusal =
    "This model can't process images. Choose an image-capable model in Settings → AI.";

// A direct provider's image call: settings, resolved instruction, the PNG as a data URL, where to
// report usage. Gives the answer text.
using DirectImageCall = std::function<std::expected<std::string, std::string>(
    const models::AiSettings& settings, std::string_view instruction, std::string_view png_data_url,
    const UsageSink& on_usage)>;
// The hosted service's image call: action id, resolved instruction, the PNG's Base64 and media
// type; no local usage.
using HostedImageCall = std::function<std::expected<std::string, std::string>(
    std::string_view action, std::string_view instruction, std::string_view png_base64,
    std::string_view media_type)>;

// Where run_image_ai_action_impl sends its requests. Tests pass fakes.
struct ImageProviders {
  DirectImageCall openai;
  DirectImageCall anthropic;
  DirectImageCall ollama;
  HostedImageCall managed;
  UsageSink record_usage;
};

// The providers of this build, reporting usage to `record_usage`.
ImageProviders live_image_providers(UsageSink record_usage);

// The image on the clipboard as RGBA, or nothing when there is none or it cannot be decoded.
using ImageSource = std::function<std::optional<images::RgbaImage>()>;

// A non-blank caller instruction unchanged, else the built-in one; never a target-language line.
std::string image_instruction(std::string_view action,
                              const std::optional<std::string>& instruction,
                              std::string_view translate_to);

// A provider's failure as the user sees it: errors that say the model takes no images become
// kImageRefusal (matched ASCII case-insensitively; the hosted service's errors never are).
std::string image_refusal(std::string_view provider, std::string error);

// The largest image, in Base64 characters, the provider documents it accepts; 0 for none.
std::size_t image_size_limit(std::string_view provider);

// The PNG data URL of `image` scaled to kImageMaxSide; when its Base64 exceeds `limit` (0: none)
// it is encoded again at a lower resolution until it fits.
std::expected<std::string, std::string> image_data_url(const images::RgbaImage& image,
                                                       std::size_t limit);

// Reads the image, encodes it, dispatches on the provider (compared exactly) and maps refusals.
// Errors: kNoClipboardImage, the encoder's text, "Image actions aren't supported on the
// <provider> provider.", the provider's texts.
std::expected<ImageActionResult, std::string> run_image_ai_action_impl(
    const ImageProviders& providers, const ImageSource& read_image, std::string_view action,
    const models::AiSettings& settings, const std::optional<std::string>& instruction);

}  // namespace ai
