// Any bytes as a cut-off recording: the repair answers a value or an error,
// and a repaired file reads back with a data chunk that fits in the file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vocira/audio/wav_repair.hpp"
#include "wav_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/vocira-wav-repair-fuzz-" + std::to_string(getpid()) + ".wav";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto repaired = vocira_audio::wav::repair_sizes(path);
  if (!repaired) return 0;
  std::ifstream in(path, std::ios::binary);
  auto format = vocira_audio::wav::read_header(in);
  if (!format) std::abort();
  const auto offset = static_cast<std::uint64_t>(in.tellg());
  if (offset + format->data_bytes > std::filesystem::file_size(path)) std::abort();
  return 0;
}
