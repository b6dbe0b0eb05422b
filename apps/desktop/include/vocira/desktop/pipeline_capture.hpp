// The microphone capture of one dictation, as the pipeline sees it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "vocira/audio/audio_error.hpp"
#include "vocira/audio/recorder.hpp"
#include "vocira/core/result.hpp"

namespace vocira_desktop_lib::pipeline {

class Capture {
 public:
  virtual ~Capture() = default;
  // The input level from 0 to 1, updated by the capture thread.
  virtual float level() const = 0;
  virtual std::chrono::steady_clock::time_point started() const = 0;
  // Ends capture and hands over the take (waits at most 5 s for it).
  virtual vocira_core::Result<vocira_audio::Recording, vocira_audio::AudioError> stop() = 0;
};

// Starts a take on the named device (none: the system default) through the
// sound server, keeping the samples.
vocira_core::Result<std::unique_ptr<Capture>, vocira_audio::AudioError> start_recorder(
    std::optional<std::string> device);

// The same, also handing each captured block to `chunks` as it arrives
// (a streaming dictation sends them on while the key is held).
vocira_core::Result<std::unique_ptr<Capture>, vocira_audio::AudioError> start_streaming_recorder(
    std::optional<std::string> device, vocira_audio::ChunkSink chunks);

}  // namespace vocira_desktop_lib::pipeline
