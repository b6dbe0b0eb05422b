/*
 * Turns each device buffer into mono float samples and spreads them to up to three places: the
 * kept take, the resampled live sink and the shared level. on_buffer picks the conversion by the
 * configured format, and process does the rest in one pass over the frames. The take and the
 * resampler each have their own mutex, while scratch_ has none, so buffers must arrive one at a
 * time.
 */
#include "capture_processor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vocira_audio {

bool is_accepted_format(SampleFormat format) {
  return format == SampleFormat::F32 || format == SampleFormat::I32 ||
         format == SampleFormat::I16 || format == SampleFormat::U16;
}

CaptureProcessor::CaptureProcessor(const StreamConfig& config, bool keep_take,
                                   std::optional<ChunkSink> sink,
                                   std::shared_ptr<std::atomic<float>> level)
    : config_(config),
      keep_take_(keep_take),
      sink_(std::move(sink)),
      level_(std::move(level)),
      resampler_(config.sample_rate) {
  // Room for 30 seconds, 1,440,000 floats at 48 kHz, keeps the take from being reallocated and
  // copied inside the device callback until it grows longer.
  if (keep_take_) take_.reserve(static_cast<std::size_t>(config.sample_rate) * 30);
}

std::vector<float> CaptureProcessor::take_contents() {
  std::lock_guard lock(take_mutex_);
  return std::exchange(take_, {});
}

template <typename Sample, typename Convert>
void CaptureProcessor::process(std::span<const std::byte> data, Convert convert) {
  const std::size_t count = data.size() / sizeof(Sample);
  const std::size_t channels = config_.channels;
  const float divisor = static_cast<float>(channels);
  scratch_.clear();
  float sum_squares = 0.0f;
  for (std::size_t frame = 0; frame < count; frame += channels) {
    const std::size_t end = std::min(frame + channels, count);
    float sum = 0.0f;
    for (std::size_t k = frame; k < end; ++k) {
      Sample x;
      // The bytes carry no promise of alignment for Sample, so they are copied out rather than
      // read through a cast pointer.
      std::memcpy(&x, data.data() + k * sizeof(Sample), sizeof(Sample));
      sum += convert(x);
    }
    const float mono = sum / divisor;  // a short last frame still divides by all channels
    scratch_.push_back(mono);
    sum_squares += mono * mono;
  }

  if (keep_take_) {
    std::lock_guard lock(take_mutex_);
    take_.insert(take_.end(), scratch_.begin(), scratch_.end());
  }
  if (sink_) {
    std::vector<float> block;
    {
      std::lock_guard lock(resampler_mutex_);
      block = resampler_.feed(scratch_);
    }
    // The resampler may yield nothing for a very short block; the sink is then not woken.
    if (!block.empty()) sink_->send(std::move(block));
  }
  if (!scratch_.empty()) {
    float v = std::sqrt(sum_squares / static_cast<float>(scratch_.size())) * 6.0f;
    // The exponent lifts quiet speech: an RMS of 0.05 becomes 0.3 after the gain and about 0.49
    // here.
    v = std::pow(std::clamp(v, 0.0f, 1.0f), 0.6f);
    const float stored = level_->load(std::memory_order_relaxed);
    // The level rises at once and falls slowly: from 1.0, a silent buffer gives 0.8 and the next
    // one 0.64.
    level_->store(v > stored ? v : 0.2f * v + 0.8f * stored, std::memory_order_relaxed);
  }
}

void CaptureProcessor::on_buffer(std::span<const std::byte> data) {
  switch (config_.format) {
    case SampleFormat::F32:
      process<float>(data, [](float x) { return x; });
      break;
    case SampleFormat::I32:
      process<std::int32_t>(data, [](std::int32_t x) { return static_cast<float>(x) * 0x1p-31f; });
      break;
    case SampleFormat::I16:
      process<std::int16_t>(data, [](std::int16_t x) { return static_cast<float>(x) / 32767.0f; });
      break;
    case SampleFormat::U16:
      // Unsigned samples have their zero at 32768, so 49152 becomes 0.5 and 0 becomes -1.
      process<std::uint16_t>(data,
                             [](std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) * 0x1p-15f; });
      break;
    default:
      break;  // refused before a stream is built
  }
}

}  // namespace vocira_audio
