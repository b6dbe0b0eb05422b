// The on-device speech recogniser: one Whisper model file, mapped once and
// shared by every recognition. Each recognition runs on a decoding state of
// its own, so a dictation never waits for a meeting transcription running
// beside it; a state is made when all are in use, and one idle state is
// kept for reuse. Background recognitions (TranscribeOptions::background)
// pause between encoder layers and decoded tokens while any other
// recognition runs, so a dictation gets the processor to itself.
//
//   auto engine = WhisperEngine::load("small", models_dir / "ggml-small.bin");
//   auto text = (*engine)->transcribe(samples, {.language = "en"});
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vocira/core/engine.hpp"
#include "vocira/core/meeting.hpp"
#include "vocira/core/named_lock.hpp"
#include "vocira/core/result.hpp"
#include "vocira/whisper/model.hpp"
#include "vocira/whisper/sampling.hpp"
#include "vocira/whisper/state.hpp"
#include "vocira/whisper/transcribe.hpp"
#include "vocira/whisper/vocabulary.hpp"

namespace vocira_stt::whisper {

// Input shorter than this (1.5 s) is padded with silence at the end.
inline constexpr std::size_t kMinSamples = 24000;
// Timed recognition splits segments longer than this many characters at
// word starts.
inline constexpr int kTimedMaxLen = 48;

class WhisperEngine final : public vocira_core::engine::Transcriber {
 public:
  // Loads the model file. Errors: "model path is not valid UTF-8",
  // "failed to load whisper model: InitError". n_threads 0 takes the count
  // from the system (see thread_count()); benchmarks may fix it.
  static vocira_core::Result<std::shared_ptr<WhisperEngine>> load(const std::string& model_id,
                                                                  const std::string& model_path,
                                                                  int32_t n_threads = 0);

  // "local:" followed by the model id.
  std::string id() const override;

  vocira_core::Result<std::vector<vocira_core::meeting::TimedSegment>, vocira_core::Error> transcribe_timed(
      std::span<const float> samples, const vocira_core::engine::TranscribeOptions& options) override;

  // The segment texts joined with single spaces; "" when there are none.
  vocira_core::Result<std::string, vocira_core::Error> transcribe(
      std::span<const float> samples, const vocira_core::engine::TranscribeOptions& options) override;

  // The recognition behind both: token timestamps and 48-character segments
  // when `timed`. `options.cancel` is asked before every encoder layer and
  // decoded token, `options.progress` told after every 30 s window. Errors:
  // "failed to create whisper state: InitError", "whisper inference failed:
  // {}", or cancelled.
  vocira_core::Result<std::vector<vocira_core::meeting::TimedSegment>, vocira_core::Error> recognize(
      std::span<const float> samples, const vocira_core::engine::TranscribeOptions& options, bool timed);

  // Threads the engine decodes with: the online processors, 1 to 8 (4 when
  // the system does not say).
  int32_t thread_count() const { return n_threads_; }

  // Timings and fall-back counts of the last recognition that finished, for
  // benchmarks.
  vocira_whisper::Transcript last_transcript();

  // Decoding states made so far (idle or in use).
  std::size_t state_count();

  const vocira_whisper::Model& model() const { return *model_; }

  WhisperEngine(std::string id, std::shared_ptr<const vocira_whisper::Model> model,
                vocira_whisper::Vocabulary vocab, int32_t n_threads);

 private:
  // Blocks a background recognition while others run; answers its cancel.
  bool yield_then_ask(const vocira_core::CancelFn& cancel);

  // A decoding state and its random source, used by one recognition at a time.
  struct Decoder {
    std::unique_ptr<vocira_whisper::State> state;
    vocira_whisper::TokenSampler sampler;
  };

  // An idle decoder, or a new one when all are in use.
  vocira_core::Result<std::unique_ptr<Decoder>> take_decoder();
  void give_back(std::unique_ptr<Decoder> decoder, std::optional<vocira_whisper::Transcript> done);

  const std::string id_;
  const std::shared_ptr<const vocira_whisper::Model> model_;
  const vocira_whisper::Vocabulary vocab_;
  const int32_t n_threads_;
  vocira_core::NamedMutex decoders_lock_{"whisper decoders"};
  std::vector<std::unique_ptr<Decoder>> idle_;  // guarded by decoders_lock_
  std::size_t made_ = 0;                        // guarded by decoders_lock_
  vocira_whisper::Transcript last_;             // guarded by decoders_lock_
  std::mutex foreground_mutex_;
  std::condition_variable foreground_done_;
  int foreground_ = 0;  // recognitions running that are not background; guarded by foreground_mutex_
};

// Removes "[...]" and "(...)" spans with their brackets, honouring nesting of
// each kind separately; a closing bracket with nothing open stays, an
// unclosed one drops the rest of the text.
std::string drop_bracketed_spans(std::string_view text);

// The thread count for a number of online processors (0 or less: unknown).
int32_t thread_count_for(long online_processors);

}  // namespace vocira_stt::whisper
