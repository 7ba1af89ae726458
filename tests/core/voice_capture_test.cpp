/*
 * Exercises voice recording from the sample helpers up to the commands. Pure tests check WAV
 * encoding, float conversion, the length cap and pausing. Recorder tests then start, pause, stop
 * and cancel against a sound server, and skip themselves when TEST_DESKTOP_MIC_FIFO is unset. In
 * the live tests samples go into a pipe, the test waits until the recorder's delivered count
 * matches, and only then changes state or stops, so the result can be compared sample for sample.
 * Stopped audio comes back as base64 and is decoded before its header and samples are read.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "desktop/voice_capture.hpp"
#include "framework/impl.hpp"

namespace vc = voice_capture;

namespace {

// Reads four little-endian bytes, highest first, so 44 ac 00 00 gives 0xac44, or 44100. The
// unsigned cast stops a byte above 0x7f from being sign-extended over the others. The caller must
// know that four bytes exist at this offset.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint16_t u16_at(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

// The decoded audio contains zero bytes, so the string is built from the reported size and not up
// to a terminator. GLib allocates the buffer, hence g_free.
std::string unbase64(const std::string& text) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &size);
  std::string out(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return out;
}

// The samples of a canonical 44-byte-header file.
std::vector<std::int16_t> pcm_of(const std::string& wav) {
  std::vector<std::int16_t> out;
  // Gives an empty vector for a header with no data, and skips an odd last byte.
  for (std::size_t at = 44; at + 1 < wav.size(); at += 2)
    out.push_back(static_cast<std::int16_t>(u16_at(wav, at)));
  return out;
}

// An AssertionResult lets ASSERT_TRUE print the recorder's own error text when the start fails.
testing::AssertionResult started(vc::VoiceRecorder& rec) {
  auto result = rec.start();
  if (result) return testing::AssertionSuccess();
  return testing::AssertionFailure() << result.error();
}

// Takes ints so that values above 0x7f can be listed without a narrowing error, and keeps zero
// bytes that a C string literal would end at.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values)
    out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace

TEST(WavWriter, CanonicalHeaderIsByteExact) {
  auto wav = vc::encode_wav(std::vector<std::int16_t>{1, -1, 0x1234}, 44100, 1);
  ASSERT_TRUE(wav) << wav.error();
  // Three mono samples are 6 data bytes, so the RIFF size is 36 + 6 = 42. The rate bytes 44 ac are
  // 44100, and 88 58 01 00 is 88200, the bytes per second at two bytes a sample. The sample 0x1234
  // is stored as 34 12.
  std::string expected =
      std::string("RIFF") + bytes({42, 0, 0, 0}) + "WAVEfmt " +
      bytes({16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xac, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0}) + "data" +
      bytes({6, 0, 0, 0, 1, 0, 0xff, 0xff, 0x34, 0x12});
  EXPECT_EQ(*wav, expected);
}

TEST(WavWriter, HeaderFieldsByChannelCount) {
  struct Case {
    std::size_t samples;
    std::uint32_t rate;
    std::uint16_t channels;
    // Bytes before the first sample: 44 for the plain format, 68 for the extensible one.
    std::size_t header;
    std::uint16_t tag;
    std::uint32_t mask;  // extensible only
  };
  // One and two channels use the plain tag 1, and the cases with three or more use the extensible
  // tag 0xfffe. The mask sets one low bit per channel, so 3 channels give 7 and 4 give 15. It
  // stops at 18 bits, which is why 20 channels give 0x3ffff.
  for (const Case& c :
       {Case{0, 16000, 1, 44, 1, 0}, Case{4, 48000, 2, 44, 1, 0}, Case{8, 48000, 4, 68, 0xfffe, 15},
        Case{0, 8000, 3, 68, 0xfffe, 7}, Case{20, 16000, 20, 68, 0xfffe, 0x3ffff}}) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch, " << c.samples << " samples");
    std::vector<std::int16_t> samples(c.samples, -2);
    auto wav = vc::encode_wav(samples, c.rate, c.channels);
    ASSERT_TRUE(wav) << wav.error();
    ASSERT_EQ(wav->size(), c.header + 2 * c.samples);
    EXPECT_EQ(wav->substr(0, 4), "RIFF");
    // The RIFF size leaves out the eight bytes of the tag and of the size field itself.
    EXPECT_EQ(u32_at(*wav, 4), wav->size() - 8);
    EXPECT_EQ(wav->substr(8, 8), "WAVEfmt ");
    // The format chunk's length accounts for the two header sizes: 12 + 8 + 16 + 8 = 44 and 12 + 8
    // + 40 + 8 = 68.
    EXPECT_EQ(u32_at(*wav, 16), c.header == 44 ? 16u : 40u);
    EXPECT_EQ(u16_at(*wav, 20), c.tag);
    EXPECT_EQ(u16_at(*wav, 22), c.channels);
    EXPECT_EQ(u32_at(*wav, 24), c.rate);
    // Bytes per second, then bytes per frame below. Four channels at 48000 give 384000 and 8.
    EXPECT_EQ(u32_at(*wav, 28), c.rate * c.channels * 2);
    EXPECT_EQ(u16_at(*wav, 32), c.channels * 2);
    EXPECT_EQ(u16_at(*wav, 34), 16);
    // The extension is 22 bytes long: two for the valid bits, four for the channel mask and
    // sixteen for the subformat at offset 44.
    if (c.header == 68) {
      EXPECT_EQ(u16_at(*wav, 36), 22);
      EXPECT_EQ(u16_at(*wav, 38), 16);
      EXPECT_EQ(u32_at(*wav, 40), c.mask);
      EXPECT_EQ(wav->substr(44, 16),
                bytes({1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71}));
    }
    EXPECT_EQ(wav->substr(c.header - 8, 4), "data");
    EXPECT_EQ(u32_at(*wav, c.header - 4), 2 * c.samples);
    if (c.samples) {
      EXPECT_EQ(u16_at(*wav, c.header), 0xfffe);  // -2, little-endian
    }
  }
}

TEST(WavWriter, RefusesPartialFramesAndMissingFormat) {
  // Three samples can't fill whole stereo frames. With one channel they would, so the two later
  // calls fail on the zero rate and the zero channel count alone.
  std::vector<std::int16_t> three{1, 2, 3};
  auto odd = vc::encode_wav(three, 48000, 2);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(),
            "The number of samples written is not a multiple of the number of channels.");
  EXPECT_FALSE(vc::encode_wav(three, 0, 1));
  EXPECT_FALSE(vc::encode_wav(three, 16000, 0));
}

TEST(VoiceSamples, FloatConversion) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // Input is limited to the range -1 to 1, scaled by 32767 and cut toward zero: 0.5 gives 16383.5,
  // stored as 16383, and -0.5 gives -16383. Full scale is therefore the same size on both sides.
  // NaN needs its own answer because converting it to an integer is undefined in C++.
  for (const Case& c : {Case{1.5f, 32767}, Case{1.0f, 32767}, Case{-1.0f, -32767},
                        Case{-7.0f, -32767}, Case{std::numeric_limits<float>::quiet_NaN(), 0},
                        Case{0.5f, 16383}, Case{-0.5f, -16383}, Case{0.0f, 0}})
    EXPECT_EQ(vc::f32_to_i16(c.in), c.out) << c.in;
}

TEST(VoiceSamples, CapTakesOnlyTheRoomLeft) {
  std::vector<std::int16_t> buffer{1, 2, 3, 4, 5, 6, 7, 8};
  // Eight of ten places are taken, so the first two of the five new samples fit. The second call
  // finds no room and must leave the buffer as it is.
  vc::append_capped(buffer, 10, std::vector<std::int16_t>{9, 10, 11, 12, 13});
  EXPECT_EQ(buffer, (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  vc::append_capped(buffer, 10, std::vector<std::int16_t>{99});
  EXPECT_EQ(buffer.size(), 10u);

  std::uint64_t cap = vc::sample_cap(44100, 2);
  // The cap is 300 seconds of interleaved samples, so it grows with the channel count: 44100 * 2 *
  // 300 = 26460000.
  EXPECT_EQ(cap, 44100u * 2 * 300);
  EXPECT_EQ(vc::duration_secs(cap, 44100, 2), 300u);
  // Durations are cut to whole seconds: 46400 samples at 16000 a second are 2.9 s and count as 2.
  // A zero rate or channel count answers 0 instead of dividing by zero.
  EXPECT_EQ(vc::duration_secs(16000 * 29 / 10, 16000, 1), 2u);  // 2.9 s
  EXPECT_EQ(vc::duration_secs(5000, 0, 1), 0u);
  EXPECT_EQ(vc::duration_secs(5000, 16000, 0), 0u);
}

TEST(VoiceSamples, TakeDropsPausedAudioAndStopsAtTheCap) {
  vc::Take take;
  // With room for 5, the first delivery stores 1 and 2, the paused one stores nothing, and the
  // last fills the three places left with 5, 6 and 7.
  take.cap = 5;
  take.deliver(std::vector<std::int16_t>{1, 2});
  take.paused = true;
  take.deliver(std::vector<std::int16_t>{3, 4});
  take.paused = false;
  take.deliver(std::vector<std::int16_t>{5, 6, 7, 8});
  EXPECT_EQ(take.samples, (std::vector<std::int16_t>{1, 2, 5, 6, 7}));
  // The delivered count includes paused samples and those past the cap: 2 + 2 + 4 = 8. The live
  // tests rely on this to know when paused audio has arrived.
  EXPECT_EQ(take.delivered.load(), 8u);
}

TEST(VoiceRecorder, StopBeforeAnyStartAnswersAnEmptyFile) {
  vc::VoiceRecorder rec;
  // Runs twice because stopping with nothing recorded must not alter the recorder. The empty file
  // still needs a valid format, which is 16000 Hz mono.
  for (int i = 0; i < 2; ++i) {
    auto stopped = rec.stop();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->duration_secs, 0u);
    EXPECT_EQ(stopped->mime, "audio/wav");
    std::string wav = unbase64(stopped->audio_base64);
    ASSERT_EQ(wav.size(), 44u);
    EXPECT_EQ(u32_at(wav, 24), 16000u);
    EXPECT_EQ(u16_at(wav, 22), 1);
  }
  EXPECT_FALSE(rec.active());
}

TEST(VoiceRecorder, NoSoundServerMeansNoMicrophone) {
  const char* server = std::getenv("PULSE_SERVER");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // run.
  std::optional<std::string> saved = server ? std::optional<std::string>(server) : std::nullopt;
  std::string missing = testing::TempDir() + "/no-such-server";
  // Points the sound client at a socket path that doesn't exist. The old value goes back before
  // the first check on the result, since a failed ASSERT would return and leave the bad address
  // set for later tests.
  ASSERT_EQ(::setenv("PULSE_SERVER", ("unix:" + missing).c_str(), 1), 0);
  vc::VoiceRecorder rec;
  auto started = rec.start();
  if (saved)
    ::setenv("PULSE_SERVER", saved->c_str(), 1);
  else
    ::unsetenv("PULSE_SERVER");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No microphone found");
  EXPECT_FALSE(rec.active());
}

TEST(VoiceRecorder, NoInputSourceMeansNoMicrophone) {
  if (!std::getenv("TEST_DESKTOP_MIC_FIFO"))
    GTEST_SKIP() << "needs the test desktop's sound server";
  // Here the server can be reached but the requested source is unknown to it. The recorder must
  // give the same message as it does with no server at all.
  ASSERT_EQ(::setenv("PULSE_SOURCE", "no_such_source", 1), 0);
  vc::VoiceRecorder rec;
  auto started = rec.start();
  ::unsetenv("PULSE_SOURCE");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No microphone found");
  EXPECT_FALSE(rec.active());
}

// Records from the test desktop's pipe microphone, which delivers exactly the samples written
// to it (s16le, 16 kHz, mono), and nothing while nothing is written.
class VoiceLive : public testing::Test {
 protected:
  // Skipping or failing here keeps the test body from running, but TearDown still runs, so it has
  // to cope with mic_ left at -1. Opening a FIFO for writing blocks until some process has it open
  // for reading.
  void SetUp() override {
    const char* fifo = std::getenv("TEST_DESKTOP_MIC_FIFO");
    if (!fifo) GTEST_SKIP() << "needs the test desktop's pipe microphone";
    mic_ = ::open(fifo, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(mic_, 0);
  }
  void TearDown() override {
    if (mic_ >= 0) ::close(mic_);
  }

  // Writes the samples as raw bytes in host order, which matches the pipe's format on a
  // little-endian machine. A pipe may accept part of a write, so the loop moves on by the count
  // actually taken.
  void feed(const std::vector<std::int16_t>& samples) {
    const char* at = reinterpret_cast<const char*>(samples.data());
    std::size_t left = samples.size() * 2;
    while (left > 0) {
      ssize_t n = ::write(mic_, at, left);
      ASSERT_GT(n, 0);
      at += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  // Until the device has handed the recorder `count` samples in all (generous: 10 s).
  void wait_delivered(const vc::VoiceRecorder& rec, std::uint64_t count) {
    // The steady clock keeps the time limit unaffected by changes to the wall clock. The final
    // equality fails on too many samples as well as too few.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rec.delivered_samples() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(rec.delivered_samples(), count);
  }

  // Values run from 1 to 30000, so silence or a negative filler can't pass for them. With offset 0
  // the first are 1, 38 and 75; another offset gives a series that starts elsewhere, which tells
  // two takes apart.
  static std::vector<std::int16_t> ramp(std::size_t n, int offset) {
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
      out[i] = static_cast<std::int16_t>(((i * 37 + offset) % 30000) + 1);
    return out;
  }

  int mic_ = -1;
};

TEST_F(VoiceLive, RecordsTheFedSamples) {
  vc::VoiceRecorder rec;
  ASSERT_TRUE(started(rec));
  EXPECT_TRUE(rec.active());
  // 20000 samples at 16000 a second last 1.25 s, so the reported duration is 1.
  auto fed = ramp(16000 + 4000, 0);
  feed(fed);
  wait_delivered(rec, fed.size());
  auto stopped = rec.stop();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(rec.active());
  EXPECT_EQ(stopped->duration_secs, 1u);
  std::string wav = unbase64(stopped->audio_base64);
  ASSERT_EQ(wav.size(), 44 + 2 * fed.size());
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 4), "WAVE");
  EXPECT_EQ(u16_at(wav, 20), 1);
  EXPECT_EQ(u16_at(wav, 22), 1);
  EXPECT_EQ(u32_at(wav, 24), 16000u);
  EXPECT_EQ(u16_at(wav, 32), 2);
  EXPECT_EQ(pcm_of(wav), fed);
}

TEST_F(VoiceLive, PausedAudioIsLeftOutAndASecondStartChangesNothing) {
  vc::VoiceRecorder rec;
  ASSERT_TRUE(started(rec));
  auto before = ramp(12000, 0);
  feed(before);
  // Wait before pausing: samples still on their way when the flag changes would be dropped from
  // the take. The same holds for the wait before resuming below.
  wait_delivered(rec, before.size());
  rec.set_paused(true);
  ASSERT_TRUE(rec.start());  // keeps the recording, still paused
  EXPECT_TRUE(rec.active());
  // The filler lies outside the values ramp produces, so a single leaked sample would show in the
  // comparison.
  std::vector<std::int16_t> paused(8000, -1234);
  feed(paused);
  wait_delivered(rec, before.size() + paused.size());
  rec.set_paused(false);
  auto after = ramp(8000, 5);
  feed(after);
  wait_delivered(rec, before.size() + paused.size() + after.size());
  auto stopped = rec.stop();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->duration_secs, 1u);  // 20000 samples, not 28000
  // The two ramps must join directly, with no gap or silence where the pause was.
  std::vector<std::int16_t> expected = before;
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(pcm_of(unbase64(stopped->audio_base64)), expected);
}

TEST_F(VoiceLive, CancelDiscardsTheRecording) {
  vc::VoiceRecorder rec;
  ASSERT_TRUE(started(rec));
  auto fed = ramp(4000, 3);
  feed(fed);
  wait_delivered(rec, fed.size());
  rec.cancel();
  EXPECT_FALSE(rec.active());
  // After a cancel, stop answers like a recorder that was never started, and does so again on a
  // second call.
  for (int i = 0; i < 2; ++i) {
    auto stopped = rec.stop();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->duration_secs, 0u);
    std::string wav = unbase64(stopped->audio_base64);
    ASSERT_EQ(wav.size(), 44u);
    EXPECT_EQ(u32_at(wav, 24), 16000u);
  }
  // A new recording starts empty and records again.
  ASSERT_TRUE(started(rec));
  auto again = ramp(1600, 7);
  feed(again);
  // The delivered count must begin again at zero for the new recording, or this wait for exactly
  // 1600 would fail.
  wait_delivered(rec, again.size());
  auto stopped = rec.stop();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(pcm_of(unbase64(stopped->audio_base64)), again);
}

namespace {

// Calls a main-thread command through the table with `impl`'s shared state.
std::pair<bool, std::string> command(framework::AppHandle::Impl& impl, const std::string& name) {
  // The responder writes into this local through a reference, so the answer has to arrive before
  // dispatch_command returns. If none came, the fallback pair makes the caller's comparison fail
  // with a readable text.
  std::optional<std::pair<bool, std::string>> answer;
  framework::Responder responder(
      [&answer](bool ok, std::string text) { answer.emplace(ok, text); });
  std::string label = "voice";
  nlohmann::json args = nlohmann::json::object();
  EXPECT_TRUE(
      dispatch::dispatch_command(impl.handle, framework::Call{name, args, label, responder}));
  return answer.value_or(std::pair{false, std::string("no answer")});
}

}  // namespace

TEST(VoiceCommands, AnswerShapes) {
  framework::AppHandle::Impl impl;
  // With no recorder registered, asking for the state and pausing still succeed, and only starting
  // is expected to fail.
  EXPECT_EQ(command(impl, "voice_recording_active"), std::pair(true, std::string("false")));
  EXPECT_EQ(command(impl, "voice_pause_recording"), std::pair(true, std::string("null")));
  EXPECT_FALSE(command(impl, "voice_start_recording").first);  // nothing registered

  impl.handle.manage<vc::VoiceRecorder>(std::make_shared<vc::VoiceRecorder>());
  for (const char* name :
       {"voice_pause_recording", "voice_resume_recording", "voice_cancel_recording"})
    EXPECT_EQ(command(impl, name), std::pair(true, std::string("null"))) << name;
  EXPECT_EQ(command(impl, "voice_recording_active"), std::pair(true, std::string("false")));
  auto [ok, text] = command(impl, "voice_stop_recording");
  ASSERT_TRUE(ok) << text;
  // An ordered parse keeps the keys as they stand in the text, so the loop below can check their
  // order.
  auto stop = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto& [key, value] : stop.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"durationSecs", "audioBase64", "mime"}));
  EXPECT_EQ(stop["durationSecs"], 0);
  EXPECT_EQ(stop["mime"], "audio/wav");
  EXPECT_EQ(unbase64(stop["audioBase64"]).size(), 44u);
}

// A stream the server ends mid-recording (as when the device goes away): the error line, and
// the recording stays until stopped.
TEST_F(VoiceLive, EndedStreamIsReportedAndTheRecordingStays) {
  // Standard error into a pipe this test reads.
  int err_pipe[2];
  ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  // Keeps the real standard error so that it can be put back once the recorder's message has been
  // captured.
  int saved_err = ::dup(2);
  ::dup2(err_pipe[1], 2);
  ::close(err_pipe[1]);

  vc::VoiceRecorder rec;
  // No ASSERT until standard error is restored: an early return would leave descriptor 2 on the
  // pipe for the tests that follow. The outcomes are kept in began, killed and seen, and checked
  // at the end.
  auto began = rec.start();
  // Ours is the only recording stream: the microphone tests take turns. pacmd needs the
  // server's command-line socket.
  int killed = began ? std::system(
                           "m=$(pactl load-module module-cli-protocol-unix) && "
                           "pacmd kill-source-output "
                           "$(pactl list short source-outputs | cut -f1 | head -n1); "
                           "r=$?; pactl unload-module $m; exit $r")
                     : -1;

  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (began && seen.find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    // Waits in slices of 100 ms so that the loop can notice the deadline even if nothing is
    // written. It ends at the first newline, which marks a complete message.
    pollfd p{err_pipe[0], POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[256];
      ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::dup2(saved_err, 2);
  ::close(saved_err);
  ::close(err_pipe[0]);

  ASSERT_TRUE(began) << began.error();
  EXPECT_EQ(killed, 0);
  // The shell commands inherit the same standard error, so the prefix check also requires that
  // they printed nothing ahead of the recorder's line.
  EXPECT_TRUE(seen.starts_with("voice input stream error: ")) << seen;
  EXPECT_TRUE(rec.active());
  auto stopped = rec.stop();
  ASSERT_TRUE(stopped) << stopped.error();
  // No samples were fed, so the recording that is kept has a length of zero.
  EXPECT_EQ(stopped->duration_secs, 0u);
  EXPECT_FALSE(rec.active());
}
