// The on-device speech recogniser: one Whisper model file, recognitions
// serialised on one decoding state that is made at the first recognition and
// kept for the engine's life.
//
//   auto engine = WhisperEngine::load("small", models_dir / "ggml-small.bin");
//   auto text = (*engine)->transcribe(samples, {.language = "en"});
#pragma once

#include <cstdint>
#include <memory>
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

  vocira_core::Result<std::vector<vocira_core::meeting::TimedSegment>> transcribe_timed(
      std::span<const float> samples, const vocira_core::engine::TranscribeOptions& options) override;

  // The segment texts joined with single spaces; "" when there are none.
  vocira_core::Result<std::string> transcribe(
      std::span<const float> samples, const vocira_core::engine::TranscribeOptions& options) override;

  // The recognition behind both: token timestamps and 48-character segments
  // when `timed`. Errors: "whisper state poisoned", "failed to create whisper
  // state: InitError", "whisper inference failed: {}", "NullPointer".
  vocira_core::Result<std::vector<vocira_core::meeting::TimedSegment>> recognize(
      std::span<const float> samples, const vocira_core::engine::TranscribeOptions& options,
      bool timed);

  // Threads the engine decodes with: the online processors, 1 to 8 (4 when
  // the system does not say).
  int32_t thread_count() const { return n_threads_; }

  // Timings and fall-back counts of the last recognition, for benchmarks;
  // read it only while no recognition runs.
  const vocira_whisper::Transcript& last_transcript() const { return last_; }

  const vocira_whisper::Model& model() const { return *model_; }

  WhisperEngine(std::string id, std::shared_ptr<const vocira_whisper::Model> model,
                vocira_whisper::Vocabulary vocab, int32_t n_threads);

 private:
  // The decoding state and its random source; absent until first used.
  struct Decoder {
    std::unique_ptr<vocira_whisper::State> state;
    vocira_whisper::TokenSampler sampler;
  };

  vocira_core::Result<std::vector<vocira_core::meeting::TimedSegment>> recognize_locked(
      std::span<const float> samples, const vocira_whisper::TranscribeParams& params);

  const std::string id_;
  const std::shared_ptr<const vocira_whisper::Model> model_;
  const vocira_whisper::Vocabulary vocab_;
  const int32_t n_threads_;
  vocira_core::NamedMutex state_lock_{"whisper state"};
  std::unique_ptr<Decoder> decoder_;  // guarded by state_lock_
  vocira_whisper::Transcript last_;   // guarded by state_lock_
};

// Removes "[...]" and "(...)" spans with their brackets, honouring nesting of
// each kind separately; a closing bracket with nothing open stays, an
// unclosed one drops the rest of the text.
std::string drop_bracketed_spans(std::string_view text);

// The thread count for a number of online processors (0 or less: unknown).
int32_t thread_count_for(long online_processors);

}  // namespace vocira_stt::whisper
