// The decoding state of one Whisper model: encoder output of the current
// window, the cross-attention keys/values computed from it, the decoder's
// self-attention key/value cache, and the scratch buffers of both networks.
// Make one per engine and reuse it: all buffers are allocated once, at
// creation. A State is not safe for concurrent use; the caller serialises.
//
// Typical use for one 30 s window:
//   state.encode(mel, seek, n_threads);
//   auto logits = state.decode(prompt, /*n_past=*/0, n_threads);   // last row
//   ... pick a token t ...
//   logits = state.decode({&t, 1}, prompt.size(), n_threads);
// Decoding again from n_past = 0 (a new attempt) simply overwrites the cache.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "vocira/base/error.hpp"
#include "vocira/base/result.hpp"
#include "vocira/whisper/mel.hpp"
#include "vocira/whisper/model.hpp"

namespace vocira_whisper {

class StateBuffers;  // defined in the library's sources

// Polled between the encoder's layers; true stops the run.
using CancelCheck = std::function<bool()>;

class State {
 public:
  // Allocates every buffer for the model's shapes (KV cache for n_text_ctx
  // positions, cross K/V for n_audio_ctx). Fails only when the memory can't
  // be had.
  static vocira_base::Result<std::unique_ptr<State>> create(std::shared_ptr<const Model> model);

  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  const Model& model() const { return *model_; }

  // Runs the encoder on mel frames [offset, offset + 2 * n_audio_ctx);
  // frames past the end of the mel read as zeros. Keeps the encoder output
  // and each decoder layer's cross-attention keys and values, and empties
  // the self-attention cache. Fails on a mel whose band count differs from
  // the model's or an offset outside [0, n_len], and with a cancelled error
  // when `cancel` answers true (asked before every layer); a stopped run
  // leaves no encoder output, so decode() fails until the next encode().
  vocira_base::Result<void, vocira_base::Error> encode(const Mel& mel, int offset, int n_threads,
                                                       const CancelCheck& cancel = {});

  // Takes a ready encoder output ([n_audio_ctx][n_audio_state]) in place of
  // running the encoder, and computes the cross-attention keys and values
  // from it, as encode() does. Lets the decoder be checked on its own.
  vocira_base::Status set_encoder_output(std::span<const float> encoder_output, int n_threads);

  // Encoder output of the last encode(): [n_audio_ctx][n_audio_state].
  std::span<const float> encoder_output() const;

  // Runs the decoder on `tokens` at positions n_past .. n_past + n - 1,
  // attending to the cached positions [0, n_past) and writing the new keys
  // and values into the cache, which afterwards holds n_past + n positions.
  // Answers the logits of the last token ([n_vocab]), or with all_logits the
  // logits of every token ([n][n_vocab], row i predicts the token after
  // tokens[i]). The span stays valid until the next call on this state.
  // Fails (and leaves the cache as it was) when encode() has not run, the
  // batch is empty, an id is outside [0, n_vocab), n_past is above the
  // cached length, or n_past + n exceeds n_text_ctx.
  vocira_base::Result<std::span<const float>> decode(std::span<const int32_t> tokens, int n_past, int n_threads,
                                                     bool all_logits = false);

  // Positions currently held by the self-attention cache.
  int kv_length() const { return kv_length_; }

  // Forgets cached positions from n on (n clamped to [0, kv_length()]), so
  // the next decode may continue at n_past = n. kv_clear() is kv_rewind(0).
  void kv_rewind(int n);
  void kv_clear() { kv_rewind(0); }

 private:
  explicit State(std::shared_ptr<const Model> model);
  std::shared_ptr<const Model> model_;
  std::unique_ptr<StateBuffers> buffers_;
  bool encoded_ = false;
  int kv_length_ = 0;
};

}  // namespace vocira_whisper
