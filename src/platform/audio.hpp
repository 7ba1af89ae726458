// Audio input from the sound server's default source (PulseAudio, or PipeWire through its
// PulseAudio service): signed 16-bit little-endian interleaved samples in the format asked for,
// which the server converts and resamples to. A capture runs until its object is destroyed.
// Threads: open and destruction on any one thread; the callbacks run on the capture's own
// thread (never after the destructor has returned).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace platform::audio {

struct CaptureFormat {
  std::uint32_t sample_rate = 16000;
  std::uint16_t channels = 1;
};

struct OpenError {
  bool no_device = false;  // no sound server, or it has no default source
  std::string text;        // the server's own wording
};

class Capture {
 public:
  // One delivered block of interleaved samples (whole frames).
  using OnSamples = std::function<void(std::span<const std::int16_t>)>;
  // A failure of the running stream (the device or the server went away); capture ends.
  using OnError = std::function<void(const std::string&)>;

  // Connects to the default source and starts recording; blocks until the stream runs or fails.
  static std::expected<std::unique_ptr<Capture>, OpenError> open(CaptureFormat format,
                                                                 OnSamples on_samples,
                                                                 OnError on_error);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  struct Impl;

 private:
  explicit Capture(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::audio
