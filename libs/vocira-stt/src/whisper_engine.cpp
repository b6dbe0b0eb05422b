/*
 * Runs speech recognition on one loaded model and hands back text, with or without times. Both
 * public transcribe calls go through recognize, which turns the options into library parameters,
 * borrows a decoder, runs the model and cleans the segments. A decoder and its state belong to one
 * call at a time and are then kept idle for the next. Two locks split the shared data:
 * decoders_lock_ covers the idle decoders, the last transcript and the count, foreground_mutex_
 * the number of foreground calls for which background ones pause.
 */
#include "vocira/stt/whisper_engine.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>

#include "vocira/core/log.hpp"
#include "vocira/core/unicode.hpp"

namespace vocira_stt::whisper {

using vocira_core::Err;
using vocira_core::Result;
using vocira_core::engine::TranscribeOptions;
using vocira_core::meeting::TimedSegment;
namespace vw = vocira_whisper;

namespace {

constexpr std::string_view kInitError = "InitError";

// The library's name for a failed step.
std::string failure_name(const vw::TranscribeError& error) {
  switch (error.kind) {
    case vw::TranscribeErrorKind::Spectrogram:
      return "UnableToCalculateSpectrogram";
    case vw::TranscribeErrorKind::Encode:
      return "FailedToEncode";
    case vw::TranscribeErrorKind::Decode:
      return "FailedToDecode";
    case vw::TranscribeErrorKind::LanguageDetection:
      return "GenericError(-3)";
    case vw::TranscribeErrorKind::UnknownLanguage:
    case vw::TranscribeErrorKind::Cancelled: return error.detail;
  }
  return "GenericError(-1)";
}

// A text handed to a C library ends at its first NUL.
std::string up_to_nul(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

// sysconf gives -1 when it can't tell, which becomes 4 threads here. Otherwise the count is kept
// within 1 to 8: 2 processors give 2 threads, 16 give 8.
int32_t thread_count_for(long online_processors) {
  if (online_processors <= 0) return 4;
  return int32_t(std::clamp(online_processors, 1L, 8L));
}

WhisperEngine::WhisperEngine(std::string id, std::shared_ptr<const vw::Model> model,
                             vw::Vocabulary vocab, int32_t n_threads)
    : id_(std::move(id)), model_(std::move(model)), vocab_(std::move(vocab)), n_threads_(n_threads) {}

Result<std::shared_ptr<WhisperEngine>> WhisperEngine::load(const std::string& model_id,
                                                           const std::string& model_path,
                                                           int32_t n_threads) {
  if (!vocira_core::unicode::is_valid_utf8(model_path)) {
    return Err("model path is not valid UTF-8");
  }
  const std::string load_error = "failed to load whisper model: " + std::string(kInitError);
  try {
    auto model = vw::Model::load(model_path);
    if (!model) return Err(load_error);
    // Must come before the return below, which moves the model out of this result.
    auto vocab = vw::Vocabulary::make((*model)->vocab(), (*model)->hparams().n_vocab);
    if (!vocab) {
      vocira_core::log::logger("vocira_stt")->warn("whisper model refused: {}", vocab.error());
      return Err(load_error);
    }
    // A positive n_threads is taken as given, even above 8; zero or less asks the system for the
    // number of processors.
    return std::make_shared<WhisperEngine>("local:" + model_id, std::move(*model),
                                           std::move(*vocab),
                                           n_threads > 0 ? n_threads
                                                         : thread_count_for(sysconf(_SC_NPROCESSORS_ONLN)));
  } catch (const std::bad_alloc&) {
    return Err(load_error);
  }
}

std::string WhisperEngine::id() const { return id_; }

Result<std::vector<TimedSegment>, vocira_core::Error> WhisperEngine::transcribe_timed(
    std::span<const float> samples, const TranscribeOptions& options) {
  return recognize(samples, options, true);
}

Result<std::string, vocira_core::Error> WhisperEngine::transcribe(std::span<const float> samples,
                                                                  const TranscribeOptions& options) {
  auto segments = recognize(samples, options, false);
  if (!segments) return Err(std::move(segments).error());
  std::string text;
  // recognize has already dropped empty texts, so the joining space never stands next to one.
  // Without segments the result is an empty string, not an error.
  for (const TimedSegment& s : *segments) {
    if (!text.empty()) text += ' ';
    text += s.text;
  }
  return text;
}

Result<std::vector<TimedSegment>, vocira_core::Error> WhisperEngine::recognize(std::span<const float> samples,
                                                                               const TranscribeOptions& options,
                                                                               bool timed) {
  vw::TranscribeParams params;
  params.language = options.language ? up_to_nul(*options.language) : std::string();
  if (options.prompt) params.initial_prompt = up_to_nul(*options.prompt);
  params.n_threads = n_threads_;
  if (options.background) {
    // The library's cancel question doubles as the place where a background run pauses: the answer
    // is held back while a foreground run is active, unless the caller cancels.
    params.cancel = [this, cancel = options.cancel] { return yield_then_ask(cancel); };
  } else {
    params.cancel = options.cancel;
  }
  if (options.progress) {
    params.progress = [progress = options.progress](int percent) { progress(uint8_t(percent)); };
  }
  if (timed) {
    params.token_timestamps = true;
    params.max_len = kTimedMaxLen;
    params.split_on_word = true;
  }

  // Background recognitions wait while this one runs, whichever way it ends.
  struct Foreground {
    // Null for a background run, which then neither counts itself nor wakes others. If it counted
    // itself, it would wait for itself in yield_then_ask.
    WhisperEngine* engine;
    explicit Foreground(WhisperEngine* e) : engine(e) {
      if (!engine) return;
      std::lock_guard lock(engine->foreground_mutex_);
      ++engine->foreground_;
    }
    ~Foreground() {
      if (!engine) return;
      {
        std::lock_guard lock(engine->foreground_mutex_);
        --engine->foreground_;
      }
      engine->foreground_done_.notify_all();
    }
  } foreground(options.background ? nullptr : this);

  auto decoder = take_decoder();
  if (!decoder) return Err(std::move(decoder).error());
  vocira_core::Result<vw::Transcript, vw::TranscribeError> transcript = vw::Transcript{};
  try {
    // Holds the lengthened copy that samples points to afterwards, so it has to live until
    // transcribe returns. Input shorter than kMinSamples, empty input included, is filled up with
    // silence.
    std::vector<float> padded;
    if (samples.size() < kMinSamples) {
      padded.assign(samples.begin(), samples.end());
      padded.resize(kMinSamples, 0.0f);
      samples = padded;
    }
    transcript = vw::transcribe(*(*decoder)->state, vocab_, (*decoder)->sampler, samples, params);
  } catch (const std::exception& e) {
    // The state may be half-written: it is dropped, not given back.
    return Err("whisper inference failed: " + std::string(e.what()));
  }
  if (!transcript) {
    // After a failure reported this way the decoder is kept for reuse, unlike after an exception.
    // Passing no transcript leaves last_ at the last successful run.
    give_back(std::move(*decoder), std::nullopt);
    if (transcript.error().kind == vw::TranscribeErrorKind::Cancelled) return Err(vocira_core::Error::cancelled());
    return Err("whisper inference failed: " + failure_name(transcript.error()));
  }

  std::vector<TimedSegment> out;
  for (const vw::Segment& segment : transcript->segments) {
    std::string text = vocira_core::unicode::to_valid_utf8(segment.text);
    // Trimming comes second because a removed span can leave spaces at the ends. A segment that
    // held nothing but such a span becomes empty and is left out.
    text = vocira_core::unicode::trim(drop_bracketed_spans(text));
    if (text.empty()) continue;
    // Segment times count in steps of 10 ms: 250 becomes 2500. Negative ones become 0 first, since
    // the unsigned cast would turn them into huge values.
    const auto to_ms = [](int64_t t) { return uint64_t(std::max<int64_t>(t, 0)) * 10; };
    out.push_back({to_ms(segment.t0), to_ms(segment.t1), std::move(text)});
  }
  give_back(std::move(*decoder), std::move(*transcript));
  return out;
}

Result<std::unique_ptr<WhisperEngine::Decoder>> WhisperEngine::take_decoder() {
  {
    auto guard = decoders_lock_.lock();
    if (!idle_.empty()) {
      auto decoder = std::move(idle_.back());
      idle_.pop_back();
      return decoder;
    }
  }
  // Made outside the lock: allocating a large state takes a while.
  auto state = vw::State::create(model_);
  if (!state) return Err("failed to create whisper state: " + std::string(kInitError));
  auto decoder = std::make_unique<Decoder>();
  decoder->state = std::move(*state);
  auto guard = decoders_lock_.lock();
  // Counts states ever made, not those still alive: dropping a decoder does not lower it.
  ++made_;
  return decoder;
}

bool WhisperEngine::yield_then_ask(const vocira_core::CancelFn& cancel) {
  std::unique_lock lock(foreground_mutex_);
  while (foreground_ > 0) {
    // cancel runs with foreground_mutex_ held here, so it must not start or end a foreground run
    // on this engine.
    if (cancel && cancel()) return true;
    foreground_done_.wait_for(lock, std::chrono::milliseconds(100));  // and look at the cancel again
  }
  lock.unlock();
  return cancel && cancel();
}

void WhisperEngine::give_back(std::unique_ptr<Decoder> decoder, std::optional<vw::Transcript> done) {
  auto guard = decoders_lock_.lock();
  // Two calls at once make two decoders; the first one back is kept and the second is freed when
  // this function returns.
  if (idle_.empty()) idle_.push_back(std::move(decoder));  // more would only hold memory
  if (done) last_ = std::move(*done);
}

vw::Transcript WhisperEngine::last_transcript() {
  auto guard = decoders_lock_.lock();
  return last_;
}

std::size_t WhisperEngine::state_count() {
  auto guard = decoders_lock_.lock();
  return made_;
}

}  // namespace vocira_stt::whisper
