// Full transcription of one input, with the reference library's default
// decoding: greedy with one decoder, the window moved on by the timestamps it
// decodes, temperature fall-back (0, 0.2, ... 1.0) on failure, low average
// log-probability or repetitive output, no-speech detection, and optional
// token timing and length-limited segments.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "vocira/base/result.hpp"
#include "vocira/whisper/sampling.hpp"
#include "vocira/whisper/segments.hpp"
#include "vocira/whisper/state.hpp"
#include "vocira/whisper/vocabulary.hpp"

namespace vocira_whisper {

struct TranscribeParams {
  std::string language = "en";  // a language code; "" or "auto" detects it
  std::string initial_prompt;   // tokenised as given and put before the first window
  bool token_timestamps = false;
  int max_len = 0;              // with token_timestamps: split segments longer than this
  bool split_on_word = false;   // ... only where a word starts
  int n_threads = 1;
  // Asked before every encoder layer and every decoded token; once it
  // answers true the call fails with TranscribeErrorKind::Cancelled.
  CancelCheck cancel;
  // Share of the input decoded so far, 0 to 100, after every 30 s window
  // (the reported share never goes back).
  std::function<void(int percent)> progress;
};

// The library defaults that shape the text.
inline constexpr float kTemperatureStep = 0.2f;
inline constexpr float kEntropyThreshold = 2.4f;
inline constexpr float kLogprobThreshold = -1.0f;
inline constexpr float kNoSpeechThreshold = 0.6f;
inline constexpr int kMaxHistoryContext = 16384;

enum class TranscribeErrorKind { Spectrogram, UnknownLanguage, LanguageDetection, Encode, Decode, Cancelled };

struct TranscribeError {
  TranscribeErrorKind kind;
  std::string detail;
};

// What the attempts of one window did, for tests and benchmarks.
struct AttemptTrace {
  float temperature = 0.0f;
  bool failed = false;  // the decoder failed or the attempt fell back
  int result_len = 0;
  double avg_logprob = 0.0;
  double entropy = 0.0;
  float no_speech_prob = 0.0f;
  std::vector<Token> tokens;  // every token chosen, before the cut to result_len
};

struct WindowTrace {
  int seek = 0;
  int seek_delta = 0;
  std::vector<AttemptTrace> attempts;
};

struct Timings {
  double mel_ms = 0.0;
  double encode_ms = 0.0;  // every encoder run, language detection included
  double prompt_ms = 0.0;  // batched prompt evaluations
  double decode_ms = 0.0;  // single-token decoder runs
  double sample_ms = 0.0;  // filters and token choice
  int n_encode = 0;
  int n_prompt = 0;
  int n_decode = 0;
};

struct Transcript {
  int language_id = 0;
  std::vector<Segment> segments;
  int n_fail_p = 0;  // attempts rejected by the log-probability rule or a failed decoder
  int n_fail_h = 0;  // attempts rejected by the entropy rule
  std::vector<WindowTrace> windows;
  Timings timings;
};

// Transcribes 16 kHz mono samples on `state`. Random draws at T > 0 come
// from `sampler`, which carries on from call to call.
vocira_base::Result<Transcript, TranscribeError> transcribe(State& state, const Vocabulary& vocab,
                                                            TokenSampler& sampler, std::span<const float> samples,
                                                            const TranscribeParams& params);

}  // namespace vocira_whisper
