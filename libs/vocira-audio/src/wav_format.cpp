/*
 * Builds and reads WAV headers, with every integer taken apart or put together byte by byte in
 * little-endian order. Writing starts from a fixed header whose two sizes are later patched with
 * four-byte values. Reading walks the RIFF chunks in file order, checks the fmt chunk and stops at
 * the data chunk, which leaves the caller's stream on the first sample. The data size in the
 * result is what the header claims; it is not compared with the stream's length.
 */
#include "wav_format.hpp"

#include <cstring>

namespace vocira_audio::wav {
namespace {

using vocira_core::Err;
using vocira_core::Result;

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr const char* kShortRead = "Failed to read enough bytes.";

void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool read_exact(std::istream& in, std::uint8_t* out, std::size_t n) {
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
  return static_cast<std::size_t>(in.gcount()) == n;
}

// The count is split into steps of at most 1 GiB, so a 3 GiB chunk takes three. gcount shows when
// the stream ended early, which a seek past the end would not report.
bool skip(std::istream& in, std::uint64_t n) {
  while (n > 0) {
    const auto step = static_cast<std::streamsize>(std::min<std::uint64_t>(n, 1u << 30));
    in.ignore(step);
    if (in.gcount() != step) return false;
    n -= static_cast<std::uint64_t>(step);
  }
  return true;
}

}  // namespace

std::array<std::uint8_t, kHeaderBytes> meeting_header() {
  std::array<std::uint8_t, kHeaderBytes> h{};
  std::memcpy(&h[0], "RIFF", 4);
  put_u32(&h[4], 0);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put_u32(&h[16], 16);
  put_u16(&h[20], kFormatPcm);
  put_u16(&h[22], 1);
  put_u32(&h[24], kMeetingRate);
  // Bytes per second: 16000 samples of two bytes in one channel make 32000.
  put_u32(&h[28], kMeetingRate * 2);
  put_u16(&h[32], 2);
  put_u16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  put_u32(&h[40], 0);
  return h;
}

std::array<std::uint8_t, 4> le_u32(std::uint32_t value) {
  std::array<std::uint8_t, 4> out;
  put_u32(out.data(), value);
  return out;
}

std::uint64_t WavFormat::sample_count() const {
  // A format that was never filled in has width 0 and answers 0 instead of dividing by it.
  // Otherwise a trailing part of a sample is dropped: 7 bytes of 16-bit audio count as 3 samples.
  const std::uint32_t width = bytes_per_sample();
  return width == 0 ? 0 : data_bytes / width;
}

std::string WavFormat::describe() const {
  return std::to_string(channels) + (channels == 1 ? " channel, " : " channels, ") +
         std::to_string(sample_rate) + " Hz, " + std::to_string(bits_per_sample) + "-bit " +
         (is_float ? "float" : "integer");
}

Result<WavFormat> read_header(std::istream& in) {
  std::uint8_t riff[12];
  if (!read_exact(in, riff, sizeof riff)) return Err(std::string(kShortRead));
  if (std::memcmp(riff, "RIFF", 4) != 0) return Err(std::string("no RIFF tag found"));
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return Err(std::string("no WAVE tag found"));

  WavFormat format;
  bool have_format = false;
  for (;;) {
    std::uint8_t chunk[8];
    if (!read_exact(in, chunk, sizeof chunk)) return Err(std::string(kShortRead));
    const std::uint32_t size = get_u32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return Err(std::string("missing fmt chunk"));
      format.data_bytes = size;
      return format;
    }
    if (std::memcmp(chunk, "fmt ", 4) != 0) {
      // RIFF pads chunks to an even length without counting the pad byte, so a chunk of size 5
      // takes 6 bytes. The sum is made in 64 bits because 0xFFFFFFFF + 1 would wrap to 0.
      if (!skip(in, static_cast<std::uint64_t>(size) + (size & 1u))) return Err(std::string(kShortRead));
      continue;
    }
    if (have_format) return Err(std::string("more than one fmt chunk"));
    if (size < 16) return Err(std::string("invalid fmt chunk size"));
    std::uint8_t fmt[40] = {};
    const std::uint32_t used = std::min<std::uint32_t>(size, 40);
    if (!read_exact(in, fmt, used)) return Err(std::string(kShortRead));
    std::uint16_t tag = get_u16(fmt);
    format.channels = get_u16(fmt + 2);
    format.sample_rate = get_u32(fmt + 4);
    const std::uint16_t block_align = get_u16(fmt + 12);
    format.bits_per_sample = get_u16(fmt + 14);
    if (tag == kFormatExtensible) {
      // The sub-format lies at bytes 24 and 25 of the 40-byte extensible layout, so a shorter
      // chunk cannot name its real tag.
      if (used < 40) return Err(std::string("invalid fmt chunk size"));
      tag = get_u16(fmt + 24);  // the sub-format GUID starts with the plain tag
    }
    if (tag != kFormatPcm && tag != kFormatFloat) return Err("unsupported format tag " + std::to_string(tag));
    format.is_float = tag == kFormatFloat;
    if (format.channels == 0) return Err(std::string("invalid number of channels"));
    if (format.bits_per_sample == 0) return Err(std::string("invalid bits per sample"));
    // Widths round up to whole bytes: 12-bit stereo needs a block of 4. With the two zero checks
    // above, this lets callers divide by the channel count and the sample width.
    if (block_align != format.channels * format.bytes_per_sample()) {
      return Err(std::string("invalid block align"));
    }
    if (!skip(in, static_cast<std::uint64_t>(size - used) + (size & 1u))) return Err(std::string(kShortRead));
    have_format = true;
  }
}

}  // namespace vocira_audio::wav
