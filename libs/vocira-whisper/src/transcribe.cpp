/*
 * Turns samples into a transcript by moving a window over the log-mel frames. Each window is
 * encoded once, then decoded at rising temperatures until an attempt passes the quality checks or
 * the list of temperatures ends. The attempt that is kept yields the segments, the token history
 * that conditions the next window, and the number of frames to move on. Positions count mel frames
 * of 10 ms, while timestamp tokens count steps of two frames from beg. Every attempt relies on the
 * State still holding the encoder output of the current window.
 */
#include "vocira/whisper/transcribe.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include "vocira/whisper/language_detection.hpp"
#include "vocira/whisper/languages.hpp"
#include "vocira/whisper/logit_filters.hpp"
#include "vocira/whisper/mel.hpp"
#include "vocira/whisper/tokenizer.hpp"

namespace vocira_whisper {
namespace {

using Clock = std::chrono::steady_clock;
using vocira_base::Err;

constexpr int kMinFrames = 10;         // nothing shorter than 100 ms is decoded
constexpr int kWindow = kWindowFrames; // frames the encoder sees at once
constexpr int kShortTail = 500;        // under 5 s left: decode without history
constexpr float kHistoryCutoff = 0.5f; // attempts this hot decode without history

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One decoding attempt of a window at one temperature.
struct Attempt {
  // All chosen tokens in order; they are cut to result_len only when the attempt did not fail.
  std::vector<TokenData> tokens;
  // Number of leading tokens to keep, normally up to and including the last timestamp.
  int result_len = 0;
  int seek_delta = kWindow;
  bool has_ts = false;
  bool failed = false;
  // Stays at minus infinity when an attempt fails before score() runs, so the silence check sees
  // it as improbable.
  double avg_logprob = -std::numeric_limits<double>::infinity();
  double entropy = 0.0;
};

// Average log-probability over the kept tokens and the entropy of the last
// 32 of them (low entropy means the decoder repeats itself).
void score(Attempt& a) {
  if (a.result_len == 0) return;
  double sum = 0.0;
  for (int i = 0; i < a.result_len; ++i) sum += a.tokens[size_t(i)].plog;
  a.avg_logprob = sum / a.result_len;
  // With natural logarithms, 32 different tokens give ln 32, about 3.47; two tokens in equal
  // numbers give 0.69, and one token repeated gives 0.
  std::map<Token, int> counts;
  int n = 0;
  for (int i = std::max(0, a.result_len - 32); i < a.result_len; ++i) {
    ++counts[a.tokens[size_t(i)].id];
    ++n;
  }
  double entropy = 0.0;
  for (const auto& [id, count] : counts) {
    const double p = count / double(n);
    entropy -= p * std::log(p);
  }
  a.entropy = entropy;
}

TranscribeError failure(TranscribeErrorKind kind, std::string detail) {
  return TranscribeError{kind, std::move(detail)};
}

TranscribeError cancelled_error() { return failure(TranscribeErrorKind::Cancelled, "cancelled"); }

}  // namespace

vocira_base::Result<Transcript, TranscribeError> transcribe(State& state, const Vocabulary& vocab,
                                                            TokenSampler& sampler, std::span<const float> samples,
                                                            const TranscribeParams& params) {
  const Hparams& hp = state.model().hparams();
  const int n_threads = params.n_threads;
  Transcript out;
  const auto cancelled = [&] { return params.cancel && params.cancel(); };

  auto started = Clock::now();
  auto mel = log_mel_spectrogram(samples, state.model(), n_threads);
  if (!mel) return Err(failure(TranscribeErrorKind::Spectrogram, mel.error()));
  out.timings.mel_ms = ms_since(started);
  if (cancelled()) return Err(cancelled_error());

  // The frame the state's encoder output belongs to, so that a window the
  // language detection already encoded is not encoded twice.
  int encoded_at = -1;
  if (params.language.empty() || params.language == "auto") {
    started = Clock::now();
    auto detected = detect_language(state, vocab, *mel, n_threads, params.cancel);
    if (!detected && detected.error().is_cancelled()) return Err(cancelled_error());
    if (!detected) return Err(failure(TranscribeErrorKind::LanguageDetection, detected.error().text));
    // Detection includes an encoder run, so its whole duration is booked as encoding.
    out.timings.encode_ms += ms_since(started);
    out.timings.n_encode += 1;
    out.language_id = detected->language_id;
    encoded_at = 0;
  } else {
    out.language_id = language_id(params.language);
    if (out.language_id < 0) {
      return Err(failure(TranscribeErrorKind::UnknownLanguage,
                         "unknown language '" + params.language + "'"));
    }
  }

  std::optional<TokenTimer> timer;
  if (params.token_timestamps) timer.emplace(samples);

  const int seek_end = mel->n_len_org;
  // Too little audio is no error: the transcript comes back with its language and timings but no
  // segments.
  if (seek_end < kMinFrames) return out;

  std::vector<float> temperatures;
  // The margin lets the last step in even if repeated addition lands slightly above 1.
  for (float t = 0.0f; t < 1.0f + 1e-6f; t += kTemperatureStep) temperatures.push_back(t);

  // Tokens that condition the next window: the initial prompt first, then
  // what each window decoded. A C string ends at its first NUL.
  std::vector<Token> history;
  {
    std::string_view prompt = params.initial_prompt;
    prompt = prompt.substr(0, prompt.find('\0'));
    if (!prompt.empty()) history = tokenize(vocab, prompt);
  }

  // Models of the first distilled generation (2 decoder layers) were trained
  // without timestamps.
  const bool no_timestamps = hp.n_text_layer == 2 && hp.n_vocab != 51866;
  std::vector<Token> prompt_init = {vocab.sot()};
  if (vocab.is_multilingual()) {
    prompt_init.push_back(vocab.language_token(out.language_id));
    prompt_init.push_back(vocab.transcribe());
  }
  if (no_timestamps) prompt_init.push_back(vocab.notimestamps());

  // The limits share out the text context. With n_text_ctx = 448 the history has at most 223
  // tokens; with prev and up to four tokens of prompt_init the prompt reaches 228, and the 220
  // tokens of n_max fill the context to 448.
  const size_t max_history = size_t(std::max(0, std::min(kMaxHistoryContext, hp.n_text_ctx / 2) - 1));
  const int n_max = hp.n_text_ctx / 2 - 4;  // tokens per attempt
  const Token beg = vocab.beg();
  // The first timestamp may not lie past 1 s.
  const int max_initial_timestamp = int(std::round(1.0f / (30.0f / float(hp.n_audio_ctx))));

  StepDistribution dist;
  std::vector<Token> prompt;
  int seek = 0;
  while (seek + kMinFrames < seek_end) {
    if (encoded_at != seek) {
      started = Clock::now();
      if (auto encoded = state.encode(*mel, seek, n_threads, params.cancel); !encoded) {
        if (encoded.error().is_cancelled()) return Err(cancelled_error());
        return Err(failure(TranscribeErrorKind::Encode, encoded.error().text));
      }
      out.timings.encode_ms += ms_since(started);
      out.timings.n_encode += 1;
    }
    encoded_at = -1;
    // The first window is exempt, so a short recording still gets its initial prompt.
    if (seek > 0 && seek + kShortTail >= seek_end) history.clear();

    WindowTrace trace;
    trace.seek = seek;
    Attempt a;
    float no_speech_prob = 0.0f;
    for (size_t it = 0; it < temperatures.size(); ++it) {
      const float temperature = temperatures[it];
      a = Attempt{};

      prompt.clear();
      // Only the newest max_history tokens fit. The leading prev token also marks, after the
      // attempts, that history was used.
      if (!history.empty() && temperature < kHistoryCutoff) {
        const size_t take = std::min(max_history, history.size());
        prompt.push_back(vocab.prev());
        prompt.insert(prompt.end(), history.end() - std::ptrdiff_t(take), history.end());
      }
      prompt.insert(prompt.end(), prompt_init.begin(), prompt_init.end());

      if (cancelled()) return Err(cancelled_error());
      started = Clock::now();
      // Position 0 restarts the text context, so all temperatures share one encoder run.
      auto logits = state.decode(prompt, 0, n_threads);
      if (!logits) return Err(failure(TranscribeErrorKind::Decode, logits.error()));
      out.timings.prompt_ms += ms_since(started);
      out.timings.n_prompt += 1;
      // Read from the raw logits, because the filters give the no-speech token a probability of
      // zero.
      no_speech_prob = no_speech_probability(vocab, *logits);

      // A window settled at temperature zero leaves the sampler untouched.
      TokenSampler* draw = temperature < 1e-6f ? nullptr : &sampler;
      StepContext step;
      step.temperature = temperature;
      step.max_initial_timestamp = max_initial_timestamp;
      step.no_timestamps = no_timestamps;
      for (int i = 0; i < n_max; ++i) {
        started = Clock::now();
        // Refreshed in each round, since the previous one appended a token and may have set a new
        // timestamp.
        step.tokens = a.tokens;
        step.has_ts = a.has_ts;
        step.seek_delta = a.seek_delta;
        filter_logits(vocab, *logits, step, dist);
        const TokenData token = choose_token(vocab, dist.probs, dist.logprobs, draw);
        a.tokens.push_back(token);
        out.timings.sample_ms += ms_since(started);

        // beg itself does not count. A counted timestamp gives a delta of at least 2, so seek
        // moves forward with every window and the outer loop ends.
        if (token.id > beg) {
          const int delta = 2 * (token.id - beg);
          // Fails only if other tokens came in between: after text and beg + 10, result_len is 2
          // and seek_delta 20; one more text token and then beg + 9 at i = 3 gives 18, which goes
          // back.
          if (a.has_ts && a.seek_delta > delta && a.result_len < i) {
            a.failed = true;  // a timestamp went back
            break;
          }
          a.seek_delta = delta;
          a.result_len = i + 1;
          a.has_ts = true;
        }
        // The same margin as in the outer loop: no further window would run, so decoding stops
        // without waiting for the end token.
        const bool at_end = a.has_ts && seek + a.seek_delta + kMinFrames >= seek_end;
        if (token.id == vocab.eot() || at_end) {
          if (a.result_len == 0 && !no_timestamps) {
            // Without a timestamp seek_delta is still the whole window, so this asks whether the
            // audio ends within it. If so, everything is kept, the end token included.
            if (seek + a.seek_delta + kMinFrames >= seek_end) {
              a.result_len = i + 1;
            } else {
              a.failed = true;  // text ended before any timestamp
              break;
            }
          }
          if (no_timestamps) {
            a.result_len = i + 1;
            a.seek_delta = kWindow;
          }
          break;
        }
        if (i == n_max - 1) {
          // Out of room: a window that never got half way is a repetition loop.
          if (a.result_len == 0 || a.seek_delta < kWindow / 2) a.failed = true;
          break;
        }

        if (cancelled()) return Err(cancelled_error());
        started = Clock::now();
        // Token i follows the prompt and the i tokens before it; its logits serve the next round.
        logits = state.decode({&token.id, 1}, int(prompt.size()) + i, n_threads);
        if (!logits) return Err(failure(TranscribeErrorKind::Decode, logits.error()));
        out.timings.decode_ms += ms_since(started);
        out.timings.n_decode += 1;
      }

      // Collected before the cut, so that the trace also shows the dropped tokens.
      std::vector<Token> chosen;
      for (const TokenData& t : a.tokens) chosen.push_back(t.id);
      if (!a.failed) {
        a.tokens.resize(size_t(a.result_len));
        score(a);
        // Short results are exempt because their entropy is low even without repetition: four
        // different tokens reach only ln 4, about 1.39.
        if (a.result_len > 32 && a.entropy < kEntropyThreshold) {
          a.failed = true;
          out.n_fail_h += 1;
        }
      }
      bool success = true;
      // The last temperature is accepted whatever it gave, so that a window cannot block the rest.
      // A low average alone forces no retry when the no-speech probability is high, as silence
      // explains it.
      if (it + 1 != temperatures.size() &&
          (a.failed || (a.avg_logprob < kLogprobThreshold && no_speech_prob < kNoSpeechThreshold))) {
        success = false;
        out.n_fail_p += 1;
      }
      trace.attempts.push_back({temperature, !success || a.failed, a.result_len, a.avg_logprob,
                                a.entropy, no_speech_prob, std::move(chosen)});
      if (success) break;
    }

    const bool no_speech = no_speech_prob > kNoSpeechThreshold && a.avg_logprob < kLogprobThreshold;

    // The next window is conditioned on the history this one used (none
    // after a hot attempt) and on what it decoded, unless it was silence.
    history.clear();
    // The prompt still belongs to the last attempt; what lies between prev and prompt_init is the
    // history, already trimmed.
    if (!prompt.empty() && prompt.front() == vocab.prev()) {
      history.assign(prompt.begin() + 1, prompt.end() - std::ptrdiff_t(prompt_init.size()));
    }
    if (!no_speech) {
      const size_t keep = std::min(a.tokens.size(), size_t(a.result_len));
      for (size_t i = 0; i < keep; ++i) history.push_back(a.tokens[i].id);
    }

    if (!a.tokens.empty() && !no_speech) {
      for (Segment& segment : window_segments(vocab, a.tokens, seek, a.seek_delta, no_speech_prob)) {
        if (timer) {
          timer->apply(vocab, segment);
          // max_len takes effect only together with token_timestamps. The segment has been moved
          // from afterwards, hence the continue.
          if (params.max_len > 0) {
            for (Segment& part : split_segment(vocab, std::move(segment), params.max_len,
                                               params.split_on_word)) {
              out.segments.push_back(std::move(part));
            }
            continue;
          }
        }
        out.segments.push_back(std::move(segment));
      }
    }

    // Text closed by a single timestamp means the rest of the window was
    // heard: move on by the whole window.
    int seek_delta = a.seek_delta;
    const size_t n = a.tokens.size();
    // Text followed by beg + 200 alone would advance 400 frames, but here the whole window is
    // skipped, or what is left of the audio. Ending in beg + 200 twice keeps the 400.
    if (n > 1 && a.tokens[n - 2].id < beg && a.tokens[n - 1].id > beg) {
      seek_delta = std::min(seek_end - seek, kWindow);
    }
    trace.seek_delta = seek_delta;
    out.windows.push_back(std::move(trace));
    seek += seek_delta;
    // The 64-bit product avoids overflow on long audio, and the cap is needed because the last
    // window may carry seek past seek_end.
    if (params.progress) params.progress(int(std::min<int64_t>(100, int64_t(seek) * 100 / seek_end)));
  }
  return out;
}

}  // namespace vocira_whisper
