/*
 * Records from the default source on PulseAudio's threaded main loop. Capture::open connects a
 * context, then a record stream, sleeping until each is ready; after that the loop's thread runs
 * on_readable, which passes samples on, and the state callbacks, which report a failure. Both
 * threads share Impl under the loop's lock, which is held while a callback runs. OnSamples and
 * OnError must therefore not destroy the Capture: its destructor takes that lock and joins that
 * thread.
 */
#include "platform/audio.hpp"

#include <pulse/error.h>
#include <pulse/pulseaudio.h>

#include <string>
#include <utility>

#include "base/identity.hpp"

namespace platform::audio {

// The threaded main loop (not the blocking simple API): a silent source delivers nothing, and a
// blocked read could never be told to stop.
struct Capture::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  bool running = false;  // set once the stream is ready; later failures go to on_error
  OnSamples on_samples;
  OnError on_error;

  // Also cleans up a half-finished open, hence the null checks. Callbacks are cleared before
  // disconnecting, so the state changes this causes do not reach an Impl being torn down.
  ~Impl() {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    if (stream) {
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    pa_threaded_mainloop_unlock(loop);
    // Stopping waits for the loop's thread to end, so the lock must be released first or the two
    // would deadlock.
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }

  std::string error_text() const { return pa_strerror(pa_context_errno(context)); }
};

namespace {

using Impl = Capture::Impl;

void on_context_state(pa_context* context, void* data) {
  auto* impl = static_cast<Impl*>(data);
  pa_context_state_t state = pa_context_get_state(context);
  // Clearing running first limits on_error to one call: a lost server can fail both context and
  // stream, and the second callback then finds it false. Before running is set, the signal just
  // wakes open, which reads the state itself.
  if (impl->running && !PA_CONTEXT_IS_GOOD(state)) {
    impl->running = false;
    impl->on_error(impl->error_text());
  }
  pa_threaded_mainloop_signal(impl->loop, 0);
}

void on_stream_state(pa_stream* stream, void* data) {
  auto* impl = static_cast<Impl*>(data);
  pa_stream_state_t state = pa_stream_get_state(stream);
  if (impl->running && !PA_STREAM_IS_GOOD(state)) {
    impl->running = false;
    impl->on_error(impl->error_text());
  }
  pa_threaded_mainloop_signal(impl->loop, 0);
}

void on_readable(pa_stream* stream, size_t, void* data) {
  auto* impl = static_cast<Impl*>(data);
  while (pa_stream_readable_size(stream) > 0) {
    const void* bytes = nullptr;
    size_t length = 0;
    if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) return;
    // A null block with a length is a hole in the recording: nothing to hand on.
    if (bytes)
      impl->on_samples({static_cast<const std::int16_t*>(bytes), length / sizeof(std::int16_t)});
    // Holes are dropped too, or the next peek would return the same block. This also ends the life
    // of bytes, so on_samples must copy what it wants to keep.
    pa_stream_drop(stream);
  }
}

OpenError failure(const Impl& impl) {
  int code = pa_context_errno(impl.context);
  bool no_device = code == PA_ERR_NOENTITY || code == PA_ERR_CONNECTIONREFUSED;
  return {no_device, pa_strerror(code)};
}

}  // namespace

Capture::Capture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Capture::~Capture() = default;

std::expected<std::unique_ptr<Capture>, OpenError> Capture::open(CaptureFormat format,
                                                                 OnSamples on_samples,
                                                                 OnError on_error) {
  auto impl = std::make_unique<Impl>();
  impl->on_samples = std::move(on_samples);
  impl->on_error = std::move(on_error);
  impl->loop = pa_threaded_mainloop_new();
  if (!impl->loop) return std::unexpected(OpenError{false, "could not start the audio loop"});
  impl->context = pa_context_new(pa_threaded_mainloop_get_api(impl->loop),
                                 std::string(identity::kProductName).c_str());
  if (!impl->context) return std::unexpected(OpenError{false, "could not reach the sound server"});
  pa_context_set_state_callback(impl->context, on_context_state, impl.get());

  pa_threaded_mainloop_lock(impl->loop);
  // The unlock on every way out; Impl's destructor takes the lock again itself.
  struct Unlock {
    // A copy, because impl is already moved from when the successful return unlocks.
    pa_threaded_mainloop* loop;
    ~Unlock() { pa_threaded_mainloop_unlock(loop); }
  } unlock{impl->loop};
  // Never start a sound server of our own.
  if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::unexpected(failure(*impl));
  if (pa_threaded_mainloop_start(impl->loop) < 0)
    return std::unexpected(OpenError{false, "could not start the audio loop"});
  // The wait releases the lock while asleep and retakes it before returning. The state is checked
  // under the lock, so no change is missed between check and wait.
  for (;;) {
    pa_context_state_t state = pa_context_get_state(impl->context);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(failure(*impl));
    pa_threaded_mainloop_wait(impl->loop);
  }

  pa_sample_spec spec{PA_SAMPLE_S16LE, format.sample_rate,
                      static_cast<std::uint8_t>(format.channels)};
  impl->stream = pa_stream_new(impl->context, "Voice note", &spec, nullptr);
  if (!impl->stream) return std::unexpected(failure(*impl));
  pa_stream_set_state_callback(impl->stream, on_stream_state, impl.get());
  pa_stream_set_read_callback(impl->stream, on_readable, impl.get());
  // Small fragments: delivered audio arrives in 20 ms steps.
  pa_buffer_attr attr{};
  // All ones leaves the value to the server; tlength, prebuf and minreq matter only for playback.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  // For 16000 Hz mono: 16000 x 2 bytes x 0.02 s = 640 bytes, or 320 samples.
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));
  if (pa_stream_connect_record(impl->stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0)
    return std::unexpected(failure(*impl));
  for (;;) {
    pa_stream_state_t state = pa_stream_get_state(impl->stream);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(failure(*impl));
    pa_threaded_mainloop_wait(impl->loop);
  }
  // Still under the lock, so a state callback sees either the waiting open or a running stream.
  impl->running = true;
  return std::unique_ptr<Capture>(new Capture(std::move(impl)));
}

}  // namespace platform::audio
