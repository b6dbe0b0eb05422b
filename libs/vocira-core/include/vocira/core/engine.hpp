// Interfaces through which the pipelines drive engines without knowing them:
// speech recognition, speaker labelling and meeting notes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vocira/core/meeting.hpp"
#include "vocira/core/result.hpp"

namespace vocira_core {

// Progress of a long operation in whole percent, 0 to 100; may be called any
// number of times.
using ProgressFn = std::function<void(std::uint8_t percent)>;

// Polled by a long operation; once it answers true the operation stops as
// soon as it can and fails with Error::cancelled().
using CancelFn = std::function<bool()>;

namespace engine {

struct TranscribeOptions {
  std::optional<std::string> language;  // absent: detect automatically
  std::optional<std::string> prompt;    // initial prompt, e.g. the vocabulary
  // Optional. An engine that can stop within a clip polls `cancel` while it
  // works (then fails with Error::cancelled()) and reports how much of the clip it
  // has done through `progress`; others may ignore both.
  CancelFn cancel;
  ProgressFn progress;
  // Work nobody waits for (a meeting's recording): an engine may hold it
  // while it recognises other clips, so that those run at full speed.
  bool background = false;
};

// A speech engine. Shared between threads (held by std::shared_ptr), so
// every operation must be safe to call from any thread, also concurrently.
class Transcriber {
 public:
  virtual ~Transcriber() = default;

  // Stable identifier of the engine and its model, e.g. "local:small".
  virtual std::string id() const = 0;

  // Timed segments of a clip (mono, 16 kHz, [-1, 1]) in time order, times
  // measured from the first sample; or the error.
  virtual Result<std::vector<meeting::TimedSegment>, Error> transcribe_timed(std::span<const float> samples,
                                                                             const TranscribeOptions& options) = 0;

  // The whole text of a clip as one string; or the error.
  virtual Result<std::string, Error> transcribe(std::span<const float> samples, const TranscribeOptions& options) = 0;
};

}  // namespace engine

namespace meeting {

struct DiarizeOptions {
  std::optional<std::uint32_t> min_speakers;  // absent: no bound
  std::optional<std::uint32_t> max_speakers;  // absent: no bound
};

// A speaker labeller.
class Diarizer {
 public:
  virtual ~Diarizer() = default;

  // Stored as the meeting's diarizer, e.g. "helper:community-1".
  virtual std::string id() const = 0;

  // Turns found in a 16 kHz mono WAV file, or the error (cancelled when
  // `cancel` answered true).
  virtual Result<std::vector<SpeakerTurn>, Error> diarize(const std::filesystem::path& wav,
                                                          const DiarizeOptions& options, const ProgressFn& progress,
                                                          const CancelFn& cancel) = 0;
};

// A writer of meeting notes.
class Summarizer {
 public:
  virtual ~Summarizer() = default;

  // Notes of a speaker-neutral transcript (Meeting::neutral_transcript);
  // `language` absent means automatic. Fails with the error, cancelled
  // when `cancel` answered true.
  virtual Result<GeneratedSummary, Error> summarize(std::string_view transcript,
                                                    const std::optional<std::string>& language,
                                                    const ProgressFn& progress, const CancelFn& cancel) = 0;
};

}  // namespace meeting
}  // namespace vocira_core
