/*
 * Makes the two size fields of a WAV file agree with the file's real length, as needed after a
 * recording that was cut off. The header is parsed to find where the samples start, the sizes are
 * worked out from the file's length, and they are written in place only if either differs. The
 * answer is true when the header was changed and false when it was already right. Sample bytes are
 * not touched.
 */
#include "vocira/audio/wav_repair.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "wav_format.hpp"

namespace vocira_audio::wav {
namespace {

using vocira_core::Err;

std::uint32_t read_u32_at(std::fstream& file, std::uint64_t offset) {
  std::array<std::uint8_t, 4> bytes{};
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

bool write_u32_at(std::fstream& file, std::uint64_t offset, std::uint32_t value) {
  const auto bytes = le_u32(value);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return static_cast<bool>(file);
}

}  // namespace

vocira_core::Result<bool> repair_sizes(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uint64_t length = std::filesystem::file_size(path, ec);
  if (ec) return Err(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return Err(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");

  auto format = read_header(file);
  if (!format) return Err(format.error());
  const auto data_offset = static_cast<std::uint64_t>(file.tellg());
  file.clear();
  // A failed tellg gives -1, which the cast turns into a huge value that the length test refuses.
  // The lower bound keeps the subtractions below from wrapping.
  if (data_offset < 12 || data_offset > length) return Err(std::string("Failed to read enough bytes."));

  // The RIFF size (everything after its own 8 bytes) must fit in 32 bits.
  const std::uint64_t frame = static_cast<std::uint64_t>(format->channels) * format->bytes_per_sample();
  std::uint64_t data = std::min<std::uint64_t>(length - data_offset, 0xFFFFFFFFull - (data_offset - 8));
  // An incomplete last frame is left out: 1001 bytes of 16-bit mono count as 1000. read_header
  // refuses zero channels and zero bits, so the divisor is at least 1.
  data -= data % frame;
  const auto riff = static_cast<std::uint32_t>(data_offset - 8 + data);
  const auto data_size = static_cast<std::uint32_t>(data);

  // The size is the last field before the samples, at offset 40 when they start at 44.
  const std::uint64_t data_size_offset = data_offset - 4;
  if (read_u32_at(file, 4) == riff && read_u32_at(file, data_size_offset) == data_size) return false;
  // A short read in the comparison would leave the stream failed, and the writes would then do
  // nothing.
  file.clear();
  if (!write_u32_at(file, 4, riff) || !write_u32_at(file, data_size_offset, data_size)) {
    return Err(std::string("could not write the WAV header"));
  }
  file.flush();
  if (!file) return Err(std::string("could not write the WAV header"));
  return true;
}

}  // namespace vocira_audio::wav
