/*
 * Records 16-bit samples into memory and turns them into a Base64 WAV text on stop. A start opens
 * a capture whose callback shares a Take; each block arriving there is counted, dropped while
 * paused, and otherwise appended up to a cap. Stopping ends the capture first, then takes the
 * samples out, encodes them and derives the duration from their number. The recorder's lock guards
 * the stream and the current Take, while the capture callback uses just the Take's own locks.
 */
#include "desktop/voice_capture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "base/try.hpp"
#include "history/images.hpp"

namespace voice_capture {

namespace {

// Low byte first, as RIFF requires, whatever the machine's byte order: 0xfffe is written as fe ff.
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// KSDATAFORMAT_SUBTYPE_PCM as stored in a file.
constexpr unsigned char kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

}  // namespace

// Widened before multiplying, so the product is not cut to 32 bits. 16000 Hz mono gives 4,800,000
// samples.
std::uint64_t sample_cap(std::uint32_t sample_rate, std::uint16_t channels) {
  return std::uint64_t{sample_rate} * channels * 300;
}

std::int16_t f32_to_i16(float sample) {
  // NaN would pass through clamp, and converting it to an integer is undefined.
  if (std::isnan(sample)) return 0;
  return static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
}

void append_capped(std::vector<std::int16_t>& buffer, std::uint64_t cap,
                   std::span<const std::int16_t> delivered) {
  // The comparison keeps the unsigned subtraction from wrapping once the buffer is full. With cap
  // 10, 8 held and 5 delivered, 2 are appended.
  std::uint64_t room = cap > buffer.size() ? cap - buffer.size() : 0;
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, delivered.size()));
  buffer.insert(buffer.end(), delivered.begin(),
                delivered.begin() + static_cast<std::ptrdiff_t>(n));
}

std::uint64_t duration_secs(std::uint64_t count, std::uint32_t sample_rate,
                            std::uint16_t channels) {
  // Counts samples of all channels: 40000 mono samples at 16000 Hz give 2 seconds, the half
  // dropped.
  std::uint64_t per_second = std::uint64_t{sample_rate} * channels;
  return per_second == 0 ? 0 : count / per_second;
}

std::expected<std::string, std::string> encode_wav(std::span<const std::int16_t> samples,
                                                   std::uint32_t sample_rate,
                                                   std::uint16_t channels) {
  // Has to precede the remainder below, which would divide by zero for no channels.
  if (channels == 0 || sample_rate == 0)
    return std::unexpected(std::string("The WAV format needs a sample rate and a channel count."));
  if (samples.size() % channels != 0)
    return std::unexpected(
        std::string("The number of samples written is not a multiple of the number of channels."));
  bool extensible = channels > 2;
  // 12 bytes of RIFF start, 8 plus 16 of format and 8 of data heading make 44; a 40-byte format
  // makes 68.
  std::uint32_t header = extensible ? 68 : 44;
  std::uint64_t data_bytes = std::uint64_t{samples.size()} * 2;
  std::uint64_t byte_rate = std::uint64_t{sample_rate} * channels * 2;
  // Sizes are computed in 64 bits and checked before narrowing. The RIFF size leaves out its own
  // first 8 bytes, and the block size, channels * 2, must fit 16 bits, hence 32767.
  if (data_bytes + header - 8 > std::numeric_limits<std::uint32_t>::max() ||
      byte_rate > std::numeric_limits<std::uint32_t>::max() || channels > 32767)
    return std::unexpected(std::string("The recording is too large for a WAV file."));

  std::string out;
  out.reserve(header + data_bytes);
  out += "RIFF";
  put_u32(out, static_cast<std::uint32_t>(data_bytes + header - 8));
  out += "WAVEfmt ";
  put_u32(out, extensible ? 40 : 16);
  put_u16(out, extensible ? 0xfffe : 1);
  put_u16(out, channels);
  put_u32(out, sample_rate);
  put_u32(out, static_cast<std::uint32_t>(byte_rate));
  put_u16(out, static_cast<std::uint16_t>(channels * 2));
  put_u16(out, 16);
  if (extensible) {
    // The extension's length: 2 bytes of valid bits, 4 of channel mask and 16 of subformat.
    put_u16(out, 22);
    put_u16(out, 16);
    // One bit per channel, so 6 channels give 0x3f; the limit of 18 also keeps the shift below 32.
    put_u32(out, (1u << std::min<std::uint16_t>(channels, 18)) - 1);
    out.append(reinterpret_cast<const char*>(kPcmSubFormat), sizeof kPcmSubFormat);
  }
  out += "data";
  put_u32(out, static_cast<std::uint32_t>(data_bytes));
  for (std::int16_t s : samples)
    put_u16(out, static_cast<std::uint16_t>(s));
  return out;
}

void Take::deliver(std::span<const std::int16_t> block) {
  // Counted before the pause and cap checks, so the count rises even when nothing is kept.
  delivered.fetch_add(block.size());
  {
    std::lock_guard lock(paused_mutex);
    if (paused) return;
  }
  std::lock_guard lock(samples_mutex);
  append_capped(samples, cap, block);
}

// An idle Take from the beginning lets the other methods use take_ without a null check.
VoiceRecorder::VoiceRecorder() : take_(std::make_shared<Take>()) {}

std::expected<void, std::string> VoiceRecorder::start() {
  std::lock_guard lock(mutex_);
  if (stream_) return {};
  auto take = std::make_shared<Take>();
  // Set before opening, because blocks may arrive at once and the default cap of 0 would drop
  // them.
  take->cap = sample_cap(kCaptureFormat.sample_rate, kCaptureFormat.channels);
  auto opened = platform::audio::Capture::open(
      kCaptureFormat, [take](std::span<const std::int16_t> block) { take->deliver(block); },
      [](const std::string& text) {
        std::fprintf(stderr, "voice input stream error: %s\n", text.c_str());
      });
  if (!opened) {
    if (opened.error().no_device) return std::unexpected(std::string("No microphone found"));
    return std::unexpected(opened.error().text);
  }
  // Members change after a successful open, so a failed start keeps the previous Take.
  stream_ = std::move(*opened);
  take_ = std::move(take);
  sample_rate_ = kCaptureFormat.sample_rate;
  channels_ = kCaptureFormat.channels;
  return {};
}

// Applies to the current Take; the next start begins unpaused.
void VoiceRecorder::set_paused(bool paused) {
  std::lock_guard lock(mutex_);
  std::lock_guard flag(take_->paused_mutex);
  take_->paused = paused;
}

std::expected<StopResult, std::string> VoiceRecorder::stop() {
  std::lock_guard lock(mutex_);
  // Ends the capture before the samples are taken. The swap empties the Take, so a second stop
  // answers an empty WAV.
  stream_.reset();
  std::vector<std::int16_t> samples;
  {
    std::lock_guard buffer(take_->samples_mutex);
    samples.swap(take_->samples);
  }
  // Before any recording there is no format to speak of: an empty file in the capture format.
  std::uint32_t rate = sample_rate_ ? sample_rate_ : kCaptureFormat.sample_rate;
  std::uint16_t channels = channels_ ? channels_ : kCaptureFormat.channels;
  std::string wav = TRY(encode_wav(samples, rate, channels));
  // Uses the stored format, still 0 before a first recording, which gives 0 seconds. Paused time
  // is not counted, as its samples were dropped.
  return StopResult{duration_secs(samples.size(), sample_rate_, channels_), images::base64(wav),
                    "audio/wav"};
}

void VoiceRecorder::cancel() {
  std::lock_guard lock(mutex_);
  stream_.reset();
  std::lock_guard buffer(take_->samples_mutex);
  take_->samples.clear();
}

bool VoiceRecorder::active() const {
  std::lock_guard lock(mutex_);
  return stream_ != nullptr;
}

// The lock guards the take_ pointer; after a stop the count stays until another start replaces the
// Take.
std::uint64_t VoiceRecorder::delivered_samples() const {
  std::lock_guard lock(mutex_);
  return take_->delivered.load();
}

}  // namespace voice_capture
