/*
 * Hands out a 16 kHz mono WAV file as consecutive windows of float samples. Opening checks the
 * format and turns the window's duration into a number of samples; each call of next then reads on
 * from where the last one stopped, block by block, and decodes as it goes. The position in samples
 * and the file stream must advance together, since nothing seeks between windows. A read or decode
 * error ends the sequence.
 */
#include "vocira/audio/wav_windows.hpp"

#include <cerrno>
#include <cstring>

#include "wav_format.hpp"

namespace vocira_audio::wav {

using vocira_core::Err;
using vocira_core::Result;

struct WavWindows::Reader {
  std::ifstream file;
  WavFormat format;
  std::uint64_t bytes_left_in_file = 0;  // after the header, to bound allocations
};

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

// Decodes little-endian samples of the file's format into floats.
Result<std::size_t> decode(const WavFormat& format, const std::uint8_t* in, std::size_t count, std::vector<float>& out) {
  const unsigned bits = format.bits_per_sample;
  if (format.is_float) {
    if (bits != 32) return Err("unsupported sample format: " + std::to_string(bits) + "-bit float");
    for (std::size_t i = 0; i < count; ++i) {
      float x;
      std::memcpy(&x, in + 4 * i, 4);
      out.push_back(x);
    }
    return count;
  }
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return Err("unsupported sample format: " + std::to_string(bits) + "-bit integer");
  }
  const std::size_t width = bits / 8;
  // The divisor is the largest positive value, so 16-bit 32767 becomes 1.0 and -32768 falls just
  // below -1.0.
  const float scale = static_cast<float>((1ull << (bits - 1)) - 1);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = in + width * i;
    std::int32_t v;
    if (bits == 8) {
      // Eight-bit WAV samples are unsigned with silence at 128: 255 becomes 127 and then 1.0.
      v = static_cast<std::int32_t>(p[0]) - 128;
    } else {
      std::uint32_t u = 0;
      for (std::size_t b = 0; b < width; ++b) u |= static_cast<std::uint32_t>(p[b]) << (8 * b);
      const unsigned shift = 32 - bits;  // sign-extend from the top bit
      // For 24 bits the shift is 8: 0xFFFFFF moves up to 0xFFFFFF00 and comes back as -1.
      v = static_cast<std::int32_t>(u << shift) >> shift;
    }
    out.push_back(static_cast<float>(v) / scale);
  }
  return count;
}

}  // namespace

WavWindows::WavWindows(std::unique_ptr<Reader> reader, std::uint64_t window_length)
    : window_length_(window_length), reader_(std::move(reader)) {}
WavWindows::WavWindows(WavWindows&&) noexcept = default;
WavWindows& WavWindows::operator=(WavWindows&&) noexcept = default;
// The moves and the destructor are defined here because unique_ptr needs the complete Reader to
// delete it.
WavWindows::~WavWindows() = default;

Result<WavWindows> WavWindows::open(const std::filesystem::path& path, std::chrono::nanoseconds window) {
  auto reader = std::make_unique<Reader>();
  reader->file.open(path, std::ios::binary);
  if (!reader->file) {
    // Saved at once, since building the message may change errno.
    const int error = errno;
    return Err(std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")");
  }
  auto format = read_header(reader->file);
  if (!format) return Err(std::move(format).error());
  if (format->channels != 1 || format->sample_rate != kMeetingRate) {
    return Err("expected 16 kHz mono, got " + format->describe());
  }
  reader->format = *format;
  const auto here = reader->file.tellg();
  reader->file.seekg(0, std::ios::end);
  const auto end = reader->file.tellg();
  reader->file.seekg(here);
  reader->bytes_left_in_file = end > here ? static_cast<std::uint64_t>(end - here) : 0;

  const double seconds = std::chrono::duration<double>(window).count();
  const double samples = seconds * kMeetingRate;
  std::uint64_t length = 0;
  // A window shorter than one sample (62.5 microseconds) or negative keeps length 0, and next then
  // answers no window at all. A fraction of a sample is cut off.
  if (samples >= 1.0) length = samples >= 0x1p63 ? (1ull << 63) : static_cast<std::uint64_t>(samples);
  return WavWindows(std::move(reader), length);
}

std::uint64_t WavWindows::duration_ms() const {
  const WavFormat& format = reader_->format;
  // Follows the header's data size: 24000 mono samples give 1500 ms.
  return format.sample_count() / format.channels * 1000 / kMeetingRate;
}

Result<std::optional<Window>> WavWindows::next() {
  const WavFormat& format = reader_->format;
  const std::uint64_t total = format.sample_count() / format.channels;
  if (position_ >= total) return std::optional<Window>();
  const std::uint64_t wanted = std::min(window_length_, total - position_);
  if (wanted == 0) return std::optional<Window>();

  const std::size_t width = format.bytes_per_sample();
  // There are 16 samples in a millisecond, so position 16000 starts at 1000 ms.
  Window window{position_ / 16, {}};
  // The header may claim far more data than the file has, so the bytes really left bound the
  // memory reserved.
  window.samples.reserve(static_cast<std::size_t>(std::min(wanted, reader_->bytes_left_in_file / width)));
  // The block holds whole samples: for 24-bit audio it is 65535 bytes, or 21845 samples, so none
  // is split between two reads.
  std::vector<std::uint8_t> block(kReadBlock - kReadBlock % width);
  std::uint64_t remaining = wanted;
  while (remaining > 0) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, block.size() / width));
    reader_->file.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(count * width));
    const auto got = static_cast<std::size_t>(reader_->file.gcount());
    reader_->bytes_left_in_file -= std::min<std::uint64_t>(got, reader_->bytes_left_in_file);
    if (got != count * width) {
      // Moving to the end makes later calls answer no window instead of reading on from a broken
      // place. The partly filled window is dropped.
      position_ = total;
      return Err(std::string("Failed to read enough bytes."));
    }
    if (auto decoded = decode(format, block.data(), count, window.samples); !decoded) {
      position_ = total;
      return Err(std::move(decoded).error());
    }
    remaining -= count;
  }
  position_ += wanted;
  return std::optional<Window>(std::move(window));
}

}  // namespace vocira_audio::wav
