/*
 * Holds the working memory for running one model and guards the order of calls on it. The buffers
 * are sized once from the model's hparams. encode or set_encoder_output has to succeed before
 * decode, which encoded_ records, while kv_length_ tells how many token positions are cached: new
 * audio resets it, decode sets it and kv_rewind shortens it. The spans returned point into these
 * buffers, so later calls can overwrite what they show.
 */
#include "vocira/whisper/state.hpp"

#include <algorithm>
#include <new>

#include "state_buffers.hpp"

namespace vocira_whisper {

StateBuffers::StateBuffers(const Hparams& h) : compute_(1) {
  const size_t ctx = size_t(h.n_audio_ctx), s = size_t(h.n_audio_state);
  const size_t text_ctx = size_t(h.n_text_ctx);
  // Sized for a kernel three wide and for the larger of the mel count and the state width, so one
  // buffer fits inputs of either width.
  im2col.resize(2 * ctx * 3 * std::max<size_t>(size_t(h.n_mels), s));
  conv_out.resize(2 * ctx * s);
  for (auto* b : {&x, &cur, &q, &k, &v, &attn, &enc_out}) b->resize(ctx * s);
  hidden.resize(ctx * 4 * s);
  cross_k.assign(size_t(h.n_text_layer), std::vector<uint16_t>(ctx * s));
  cross_v.assign(size_t(h.n_text_layer), std::vector<uint16_t>(ctx * s));
  // The self-attention caches hold one row per text position and the cross-attention caches one
  // per audio position. Both use the encoder's width s, which relies on the decoder having the
  // same width.
  self_k.assign(size_t(h.n_text_layer), std::vector<uint16_t>(text_ctx * s));
  self_v.assign(size_t(h.n_text_layer), std::vector<uint16_t>(text_ctx * s));
  for (auto* b : {&dx, &dcur, &dq, &dk, &dv, &dattn}) b->resize(text_ctx * s);
  dhidden.resize(text_ctx * 4 * s);
  // The larger context is reserved because one compute_ serves both.
  compute_.reserve_attention(int64_t(std::max(ctx, text_ctx)), int64_t(s));
}

vocira_infer::Compute& StateBuffers::compute(int n_threads) {
  compute_.set_threads(std::clamp(n_threads, 1, kMaxThreads));
  return compute_;
}

State::State(std::shared_ptr<const Model> model) : model_(std::move(model)) {}
State::~State() = default;

vocira_base::Result<std::unique_ptr<State>> State::create(std::shared_ptr<const Model> model) {
  if (!model) return vocira_base::Err(std::string("no model"));
  try {
    std::unique_ptr<State> state(new State(model));
    // All the large buffers are allocated here, so running out of memory is reported as an error
    // by create and not in the middle of decoding.
    state->buffers_ = std::make_unique<StateBuffers>(model->hparams());
    return state;
  } catch (const std::bad_alloc&) {
    return vocira_base::Err(std::string("not enough memory for the decoding state"));
  }
}

vocira_base::Result<void, vocira_base::Error> State::encode(const Mel& mel, int offset, int n_threads,
                                                            const CancelCheck& cancel) {
  const Hparams& h = model_->hparams();
  if (mel.n_mel != h.n_mels) return vocira_base::Err(std::string("mel band count does not match the model"));
  if (mel.n_len < 0 || mel.data.size() != size_t(mel.n_mel) * size_t(mel.n_len)) {
    return vocira_base::Err(std::string("mel data does not match its shape"));
  }
  if (offset < 0 || offset > mel.n_len) return vocira_base::Err(std::string("mel offset out of range"));
  // Cleared before the encoder runs, so after a cancelled run decode refuses to work on partly
  // written buffers. The cached tokens belonged to the earlier audio and are dropped too.
  encoded_ = false;
  kv_length_ = 0;
  if (!run_encoder(*model_, *buffers_, mel, offset, n_threads, cancel)) {
    return vocira_base::Err(vocira_base::Error::cancelled());
  }
  encoded_ = true;
  return {};
}

vocira_base::Status State::set_encoder_output(std::span<const float> encoder_output, int n_threads) {
  if (encoder_output.size() != buffers_->enc_out.size()) {
    return vocira_base::Err(std::string("encoder output does not match the model's shape"));
  }
  std::copy(encoder_output.begin(), encoder_output.end(), buffers_->enc_out.begin());
  // Must follow the copy, since the cross-attention keys and values have to match the new encoder
  // output. A size mismatch returns earlier and leaves the old state usable.
  compute_cross_kv(*model_, *buffers_, n_threads);
  encoded_ = true;
  kv_length_ = 0;
  return {};
}

std::span<const float> State::encoder_output() const {
  if (!encoded_) return {};
  return buffers_->enc_out;
}

vocira_base::Result<std::span<const float>> State::decode(std::span<const int32_t> tokens, int n_past, int n_threads,
                                                          bool all_logits) {
  const Hparams& h = model_->hparams();
  using vocira_base::Err;
  if (!encoded_) return Err(std::string("decode before encode"));
  if (tokens.empty()) return Err(std::string("no tokens to decode"));
  if (n_past < 0 || n_past > kv_length_) return Err(std::string("n_past beyond the cached positions"));
  // n_past is at most kv_length_, which never exceeds n_text_ctx, so the difference is not
  // negative and the cast cannot wrap.
  if (tokens.size() > size_t(h.n_text_ctx - n_past)) return Err(std::string("decoder context is full"));
  for (int32_t t : tokens) {
    if (t < 0 || t >= h.n_vocab) return Err("token id " + std::to_string(t) + " out of range");
  }
  const int n = int(tokens.size());
  run_decoder(*model_, *buffers_, tokens.data(), n, n_past, n_threads, all_logits);
  // Decoding from an earlier position drops what came after it: with 10 cached, n_past 4 and 3
  // tokens, the length becomes 7.
  kv_length_ = n_past + n;
  // Without all_logits the caller gets a single row of n_vocab values, however many tokens were
  // passed.
  const size_t rows = all_logits ? size_t(n) : 1;
  return std::span<const float>(buffers_->logits.data(), rows * size_t(h.n_vocab));
}

// Clamping to the current length means a rewind can only shorten the cache, never claim positions
// that were not decoded.
void State::kv_rewind(int n) { kv_length_ = std::clamp(n, 0, kv_length_); }

}  // namespace vocira_whisper
