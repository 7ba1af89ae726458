/*
 * Picks the transcriber by the exact provider name and passes on its answer or error unchanged.
 * Only the direct path decodes the audio; the hosted one gets the Base64 text. Both come in as
 * functions, which live_transcribers binds to the two clients.
 */
#include "ai/transcription.hpp"

#include "ai/ai.hpp"
#include "ai/managed.hpp"
#include "ai/openai.hpp"
#include "base/base64.hpp"

namespace ai {

std::expected<std::string, std::string> run_audio_transcription_impl(
    const Transcribers& transcribers, std::string_view audio_base64, std::string_view mime_type,
    const models::AiSettings& settings, const std::optional<std::string>& language) {
  const std::string& provider = settings.provider;
  if (provider == "openai") {
    // Owns the decoded bytes that the transcriber sees only as a view, so it has to live until
    // that call returns.
    auto audio = base64::decode_strict(audio_base64);
    if (!audio) return std::unexpected("bad audio data: " + audio.error());
    return transcribers.openai(settings, *audio, mime_type, language);
  }
  if (provider == "managed") return transcribers.managed(audio_base64, mime_type, language);
  if (provider == "anthropic" || provider == "ollama") {
    return std::unexpected("Audio transcription isn't available on " +
                           std::string(provider == "anthropic" ? "Anthropic" : "Ollama") +
                           ". Use OpenAI or Parvelin Managed AI.");
  }
  return std::string(kSampleTranscript);
}

Transcribers live_transcribers() {
  Transcribers transcribers;
  // openai::transcribe is overloaded, so its bare name could not initialise the std::function; the
  // lambda selects the overload that takes the settings.
  transcribers.openai = [](const models::AiSettings& settings, std::string_view audio,
                           std::string_view mime_type, const std::optional<std::string>& language) {
    return openai::transcribe(settings, audio, mime_type, language);
  };
  transcribers.managed = [](std::string_view audio_base64, std::string_view mime_type,
                            const std::optional<std::string>& language) {
    return managed::call_managed_audio(audio_base64, mime_type, language);
  };
  return transcribers;
}

}  // namespace ai
