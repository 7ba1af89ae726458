// The voice note recorder: captures the default audio input into memory (at most five minutes),
// with pause and resume, and hands the recording over as a 16-bit PCM WAV file in Base64.
// Lock order: the recorder's lock, then a recording's sample or pause lock; the capture thread
// takes only the latter two, one at a time.
// Threads: the recorder's methods on any thread (the commands call them on the main thread);
// samples arrive on the audio capture thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/audio.hpp"

namespace voice_capture {

struct StopResult {
  std::uint64_t duration_secs = 0;
  std::string audio_base64;
  std::string mime = "audio/wav";
};

// The format every recording asks the sound server for: what transcription works best with.
inline constexpr platform::audio::CaptureFormat kCaptureFormat{16000, 1};
// Five minutes of samples of all channels.
std::uint64_t sample_cap(std::uint32_t sample_rate, std::uint16_t channels);

// A float sample clamped to -1..1, scaled by 32767 and truncated toward zero; NaN gives 0.
std::int16_t f32_to_i16(float sample);
// Appends as much of `delivered` as fits below `cap` samples.
void append_capped(std::vector<std::int16_t>& buffer, std::uint64_t cap,
                   std::span<const std::int16_t> delivered);
// Whole seconds of `count` interleaved samples; 0 when the rate or channel count is 0.
std::uint64_t duration_secs(std::uint64_t count, std::uint32_t sample_rate, std::uint16_t channels);
// A RIFF/WAVE file of 16-bit PCM: the 44-byte header for one or two channels, the extensible
// 68-byte header for more.
std::expected<std::string, std::string> encode_wav(std::span<const std::int16_t> samples,
                                                   std::uint32_t sample_rate,
                                                   std::uint16_t channels);

// What one recording shares with its capture thread; every start makes new ones, so a capture
// that is still being stopped can only touch its own.
struct Take {
  std::mutex samples_mutex;
  std::vector<std::int16_t> samples;
  std::mutex paused_mutex;
  bool paused = false;
  std::uint64_t cap = 0;
  std::atomic<std::uint64_t> delivered{0};  // samples the device handed over, kept or not

  void deliver(std::span<const std::int16_t> block);
};

class VoiceRecorder {
 public:
  VoiceRecorder();

  // Starts a recording of the default input; a running one (paused or not) goes on unchanged.
  // "No microphone found" without a sound server or input source.
  std::expected<void, std::string> start();
  void set_paused(bool paused);
  // Ends the capture and answers everything recorded; without a recording, an empty WAV.
  std::expected<StopResult, std::string> stop();
  // Ends the capture and throws the recording away.
  void cancel();
  bool active() const;
  // Samples the current recording's device has delivered so far, recorded or dropped.
  std::uint64_t delivered_samples() const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<platform::audio::Capture> stream_;
  std::shared_ptr<Take> take_;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t channels_ = 0;
};

}  // namespace voice_capture
