// Records one take from a microphone on a capture thread of its own
// ("vocira-audio"). The capture down-mixes to mono, keeps the take at the
// capture rate when asked, sends live 16 kHz mono blocks to a sink when one is
// given, and keeps a live input level. stop() resamples the take to 16 kHz.
//
//   auto rec = Recorder::start_inner(std::nullopt, std::nullopt, true);
//   ... rec->level() ...
//   auto recording = std::move(*rec).stop();
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vocira/audio/audio_error.hpp"
#include "vocira/audio/backend.hpp"
#include "vocira/audio/channel.hpp"
#include "vocira/core/result.hpp"

namespace vocira_audio {

// Live blocks of 16 kHz mono samples, one per device buffer; never empty.
// The capture drops its end when it finishes, which closes the channel.
using ChunkSink = Sender<std::vector<float>>;

struct Recording {
  std::vector<float> samples;         // 16 kHz mono; empty when no take was kept
  std::chrono::nanoseconds duration;  // from the stream starting to its end
};

class Recorder {
 public:
  // Starts capturing from the device with exactly this name (the system
  // default when absent) and returns once the stream plays. With keep_take
  // false nothing is kept, and a device of more than two channels is refused
  // (two are down-mixed).
  static vocira_core::Result<Recorder, AudioError> start_inner(
      std::optional<std::string> device, std::optional<ChunkSink> chunk_sink, bool keep_take,
      std::shared_ptr<AudioBackend> backend = pulse_backend());

  Recorder(Recorder&&) noexcept = default;
  Recorder& operator=(Recorder&&) noexcept = default;
  // Dropping a running Recorder ends the capture; its take is lost.
  ~Recorder() = default;

  // Ends the capture and waits at most 5 s for the take. Leaves the
  // Recorder empty.
  vocira_core::Result<Recording, AudioError> stop();

  // The input level between 0 and 1; any thread, any time.
  float level() const { return level_->load(std::memory_order_relaxed); }
  // When the stream started playing.
  std::chrono::steady_clock::time_point started() const { return started_; }

 private:
  struct Empty {};
  Recorder(Sender<Empty> stop_tx, Receiver<Recording> reply_rx,
           std::chrono::steady_clock::time_point started, std::shared_ptr<std::atomic<float>> level)
      : stop_tx_(std::move(stop_tx)), reply_rx_(std::move(reply_rx)), started_(started), level_(std::move(level)) {}

  std::optional<Sender<Empty>> stop_tx_;
  std::optional<Receiver<Recording>> reply_rx_;
  std::chrono::steady_clock::time_point started_;
  std::shared_ptr<std::atomic<float>> level_;
};

}  // namespace vocira_audio
