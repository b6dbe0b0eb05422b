// Any bytes as a WAV file: the header reader and the window reader must
// answer a value or an error, never crash or allocate without bound.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "vocira/audio/wav_windows.hpp"
#include "wav_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::istringstream in(bytes);
  (void)vocira_audio::wav::read_header(in);

  static const std::string path = "/tmp/vocira-wav-fuzz-" + std::to_string(getpid()) + ".wav";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  auto windows = vocira_audio::wav::WavWindows::open(path, std::chrono::milliseconds(250));
  if (windows) {
    for (int i = 0; i < 1000; ++i) {
      auto window = windows->next();
      if (!window || !*window) break;
    }
  }
  return 0;
}
