// Throughput of the meeting WAV writer and of the window reader, as multiples
// of real time, for one hour of 16 kHz audio in a temporary folder.
// Goal: over 200x real time each.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "temp_dir.hpp"
#include "vocira/audio/wav_windows.hpp"
#include "wav_writer.hpp"

int main() {
  using Clock = std::chrono::steady_clock;
  constexpr double kSeconds = 3600;
  const vocira_test::TempDir dir("vocira-wav-bench");
  const auto path = dir.path() / "hour.wav";

  std::vector<float> chunk(320);  // 20 ms, as the capture hands them over
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = 0.4f * std::sin(0.05f * static_cast<float>(i));
  const auto write_start = Clock::now();
  {
    auto writer = vocira_audio::wav::WavWriter::create(path);
    if (!writer) return 1;
    for (int i = 0; i < static_cast<int>(kSeconds * 50); ++i) {
      if (!writer->write(chunk)) return 1;
    }
    if (!writer->finalize()) return 1;
  }
  const double write_s = std::chrono::duration<double>(Clock::now() - write_start).count();

  const auto read_start = Clock::now();
  std::uint64_t samples = 0;
  auto windows = vocira_audio::wav::WavWindows::open(path, std::chrono::seconds(600));
  if (!windows) return 1;
  while (true) {
    auto w = windows->next();
    if (!w || !*w) break;
    samples += (*w)->samples.size();
  }
  const double read_s = std::chrono::duration<double>(Clock::now() - read_start).count();

  std::printf("WAV write: 1 h of audio in %.3f s = %.0fx real time\n", write_s, kSeconds / write_s);
  std::printf("WAV windows (600 s): %llu samples in %.3f s = %.0fx real time\n",
              static_cast<unsigned long long>(samples), read_s, kSeconds / read_s);
  return 0;
}
