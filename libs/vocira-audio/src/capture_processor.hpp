// The work done for each device buffer on the sound server's thread: convert
// to f32, down-mix to mono, keep the take, feed the live sink, update the
// level.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "vocira/audio/recorder.hpp"
#include "vocira/audio/resample.hpp"
#include "vocira/audio/sample_format.hpp"

namespace vocira_audio {

// Whether the recorder turns this format into f32 samples.
bool is_accepted_format(SampleFormat format);

class CaptureProcessor {
 public:
  // channels and sample_rate must not be 0; format must be accepted.
  CaptureProcessor(const StreamConfig& config, bool keep_take, std::optional<ChunkSink> sink,
                   std::shared_ptr<std::atomic<float>> level);

  void on_buffer(std::span<const std::byte> data);

  // Moves the kept take out, at the capture rate.
  std::vector<float> take_contents();

 private:
  template <typename Sample, typename Convert>
  void process(std::span<const std::byte> data, Convert convert);

  StreamConfig config_;
  bool keep_take_;
  std::optional<ChunkSink> sink_;
  std::shared_ptr<std::atomic<float>> level_;
  std::mutex take_mutex_;
  std::vector<float> take_;
  std::mutex resampler_mutex_;
  StreamResampler resampler_;
  std::vector<float> scratch_;
};

}  // namespace vocira_audio
