// CPU spent per second of 48 kHz stereo input by the capture's per-buffer
// work (conversion, down-mix, kept take, live 16 kHz blocks, level) and by
// the whole-take resampling at stop. Goal: under 1 % of one core.
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "capture_processor.hpp"

namespace {

double thread_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main() {
  using namespace vocira_audio;
  constexpr std::uint32_t kRate = 48000;
  constexpr int kSeconds = 600;
  constexpr std::size_t kFrames = kRate / 50;  // 20 ms buffers, as the sound server delivers them
  for (const SampleFormat format : {SampleFormat::I16, SampleFormat::F32}) {
    std::vector<std::int16_t> i16(kFrames * 2);
    std::vector<float> f32(kFrames * 2);
    for (std::size_t i = 0; i < kFrames; ++i) {
      const double v = 0.3 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / kRate);
      i16[2 * i] = i16[2 * i + 1] = static_cast<std::int16_t>(v * 32767);
      f32[2 * i] = f32[2 * i + 1] = static_cast<float>(v);
    }
    const auto bytes = format == SampleFormat::I16 ? std::as_bytes(std::span(i16)) : std::as_bytes(std::span(f32));

    auto [sink, blocks] = make_channel<std::vector<float>>();
    CaptureProcessor processor({2, kRate, format}, true, std::move(sink), std::make_shared<std::atomic<float>>(0.0f));
    const double start = thread_cpu_seconds();
    std::size_t live = 0;
    for (int b = 0; b < kSeconds * 50; ++b) {
      processor.on_buffer(bytes);
      while (auto block = blocks.try_recv()) live += block->size();  // the pump's side, counted too
    }
    const double callbacks = thread_cpu_seconds() - start;
    const auto take = processor.take_contents();
    const double resample_start = thread_cpu_seconds();
    const auto resampled = resample_linear(take, kRate, 16000);
    const double resample = thread_cpu_seconds() - resample_start;
    std::printf("%s stereo 48 kHz, %d s: callbacks %.3f %% of a core, whole-take resample %.3f %%, total %.3f %% "
                "(%zu live samples, %zu resampled)\n",
                std::string(sample_format_name(format)).c_str(), kSeconds, 100.0 * callbacks / kSeconds,
                100.0 * resample / kSeconds, 100.0 * (callbacks + resample) / kSeconds, live, resampled.size());
  }
  return 0;
}
