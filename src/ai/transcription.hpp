// Voice-note transcription through the provider named in the settings (compared exactly).
// Nothing is recorded in the usage table.
// Threads: run_audio_transcription_impl blocks on the keyring and the network: worker threads
// only.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/models.hpp"

namespace ai {

inline constexpr const char* kSampleTranscript =
    "This is a sample transcription from a voice note.";

// OpenAI's transcription: settings, the decoded recording, its MIME type, the optional language.
using DirectTranscriber = std::function<std::expected<std::string, std::string>(
    const models::AiSettings& settings, std::string_view audio, std::string_view mime_type,
    const std::optional<std::string>& language)>;
// The hosted service's: the recording's Base64 exactly as received, its MIME type, the language.
using HostedTranscriber = std::function<std::expected<std::string, std::string>(
    std::string_view audio_base64, std::string_view mime_type,
    const std::optional<std::string>& language)>;

// Where run_audio_transcription_impl sends recordings. Tests pass fakes.
struct Transcribers {
  DirectTranscriber openai;
  HostedTranscriber managed;
};

// The transcribers of this build.
Transcribers live_transcribers();

// "openai": the Base64 is decoded strictly first ("bad audio data: <fault>", nothing sent);
// "managed": sent undecoded; "anthropic" and "ollama" refuse; any other name answers
// kSampleTranscript without looking at the audio.
std::expected<std::string, std::string> run_audio_transcription_impl(
    const Transcribers& transcribers, std::string_view audio_base64, std::string_view mime_type,
    const models::AiSettings& settings, const std::optional<std::string>& language);

}  // namespace ai
