/*
 * Turns the bytes of a ggml model file into hyperparameters, mel filters, token strings and bound
 * weights. parse_model reads the sections strictly in file order and checks each count before
 * sizing anything by it. The tensors are then collected by name, and bind_tensors hands them to
 * the encoder and decoder layers through TensorBinder, which checks names and shapes and counts
 * what was taken. The first problem ends the load with a message, and a tensor that nobody took is
 * also an error.
 */
#include "loader.hpp"

#include <cstring>
#include <initializer_list>

#include "vocira/base/log.hpp"
#include "vocira/infer/byte_reader.hpp"
#include "vocira/infer/ggml_legacy.hpp"

namespace vocira_whisper {
namespace {

using vocira_base::Err;
using vocira_base::Status;
using vocira_infer::ByteReader;
using vocira_infer::DType;
using vocira_infer::TensorMap;

constexpr uint32_t kMagic = 0x67676d6c;  // "ggml"
constexpr int32_t kFftBins = 201;
// Every Whisper model has 1500 encoder and 448 decoder positions; larger
// values would only serve to make the state's buffers explode.
constexpr int32_t kMaxAudioCtx = 1500;
constexpr int32_t kMaxTextCtx = 448;
// This and the limits below bound what a damaged header can make the loader allocate or loop over.
constexpr int32_t kMaxState = 8192;
constexpr int32_t kMaxLayers = 128;
constexpr int32_t kMaxMels = 256;
constexpr int32_t kMaxVocab = 1 << 20;
constexpr uint32_t kMaxTokenBytes = 1024;

// Runs before any size is computed from the header. Each head count is tested to be at least 1
// before it is used as a divisor, so the order inside those conditions matters.
Status check_hparams(const Hparams& h) {
  auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  if (!in(h.n_vocab, 1, kMaxVocab)) return Err("bad n_vocab");
  if (!in(h.n_audio_ctx, 1, kMaxAudioCtx) || !in(h.n_text_ctx, 1, kMaxTextCtx)) return Err("bad context size");
  // Both widths must agree because the decoder's cross-attention projects encoder rows directly,
  // and compute_cross_kv uses the audio width for the decoder's caches.
  if (!in(h.n_audio_state, 1, kMaxState) || h.n_text_state != h.n_audio_state) return Err("bad state size");
  if (!in(h.n_audio_head, 1, h.n_audio_state) || h.n_audio_state % h.n_audio_head != 0) return Err("bad audio heads");
  if (!in(h.n_text_head, 1, h.n_text_state) || h.n_text_state % h.n_text_head != 0) return Err("bad text heads");
  if (!in(h.n_audio_layer, 1, kMaxLayers) || !in(h.n_text_layer, 1, kMaxLayers)) return Err("bad layer count");
  if (!in(h.n_mels, 1, kMaxMels)) return Err("bad n_mels");
  // The value splits into a type below 1000 and a multiple of 1000 that may be at most 2: 2007
  // gives type 7 and passes, while 3001 is rejected for its 3 and 1004 for its type 4.
  const int32_t base = h.ftype % 1000;
  if (h.ftype < 0 || h.ftype / 1000 > 2 || !(base == 0 || base == 1 || (base >= 2 && base <= 3) || (base >= 7 && base <= 9))) {
    return Err("bad ftype " + std::to_string(h.ftype));
  }
  return {};
}

// Looks tensors up by name, insists on the exact shape and counts each success. It keeps a
// reference to the map, so the map must outlive it.
class TensorBinder {
 public:
  explicit TensorBinder(const TensorMap& tensors) : tensors_(tensors) {}

  // A matrix used through the matrix product: any known type, exact shape.
  Status matrix(const std::string& name, std::initializer_list<int64_t> ne, Tensor& out) {
    const Tensor* t = find(name, ne);
    if (!t) return Err(error_);
    out = *t;
    return {};
  }

  // A vector or small table copied to floats (biases, norms, embeddings).
  Status floats(const std::string& name, std::initializer_list<int64_t> ne, std::vector<float>& out) {
    const Tensor* t = find(name, ne);
    if (!t) return Err(error_);
    const auto* traits = vocira_infer::type_traits(t->type);
    out.resize(size_t(t->n_elements()));
    // Converts row by row, so any stored type ends up as one dense float array with rows of ne[0]
    // values.
    for (int64_t r = 0; r < t->n_rows(); ++r) traits->to_float(t->row(r), out.data() + r * t->ne[0], t->ne[0]);
    return {};
  }

  size_t used() const { return used_; }

 private:
  // Returns null and sets error_ when the name is missing or the shape differs. Shapes are given
  // with the row length first.
  const Tensor* find(const std::string& name, std::initializer_list<int64_t> ne) {
    const auto it = tensors_.find(name);
    if (it == tensors_.end()) {
      error_ = "missing tensor " + name;
      return nullptr;
    }
    const Tensor& t = it->second;
    // The number of dimensions counts too: a tensor stored as {1, s} does not match {s}.
    if (size_t(t.n_dims) != ne.size() || !std::equal(ne.begin(), ne.end(), t.ne.begin())) {
      error_ = "tensor " + name + " has the wrong shape";
      return nullptr;
    }
    // Counted only after both checks; bind_tensors compares the total with the size of the map at
    // the end.
    ++used_;
    return &t;
  }

  const TensorMap& tensors_;
  std::string error_;
  size_t used_ = 0;
};

// Fills w from the named tensors and returns at the first error, which can leave w partly filled.
Status bind_tensors(const Hparams& h, const TensorMap& tensors, ModelWeights& w) {
  TensorBinder bind(tensors);
  const int64_t s = h.n_audio_state, ts = h.n_text_state;
  // The kernels are reshaped below through their stride alone, so only plain element types are
  // accepted.
  const auto conv_type_ok = [](const Tensor& t) { return t.type == DType::F16 || t.type == DType::F32; };

  // Convolution kernels [out][in][3], used as [out] rows of in*3 values.
  if (auto r = bind.matrix("encoder.conv1.weight", {3, h.n_mels, s}, w.conv1_w); !r) return r;
  if (auto r = bind.matrix("encoder.conv2.weight", {3, s, s}, w.conv2_w); !r) return r;
  for (Tensor* conv : {&w.conv1_w, &w.conv2_w}) {
    if (!conv_type_ok(*conv)) return Err(conv->name + " must be f16 or f32");
    conv->n_dims = 2;
    // Merges tap and input channel into one row: {3, 80, 512} becomes {240, 512}. The stride must
    // be updated after this line, since it takes the channel count from the new ne[0]: 240 / 3 =
    // 80 old rows make one new row.
    conv->ne = {3 * conv->ne[1], conv->ne[2], 1, 1};
    conv->row_stride *= size_t(conv->ne[0] / 3);
  }
  // The file stores these biases with a leading dimension of 1; they are copied into a flat vector
  // of s floats.
  if (auto r = bind.floats("encoder.conv1.bias", {1, s}, w.conv1_b); !r) return r;
  if (auto r = bind.floats("encoder.conv2.bias", {1, s}, w.conv2_b); !r) return r;
  if (auto r = bind.floats("encoder.positional_embedding", {s, h.n_audio_ctx}, w.enc_pos); !r) return r;
  if (auto r = bind.floats("encoder.ln_post.weight", {s}, w.enc_ln_w); !r) return r;
  if (auto r = bind.floats("encoder.ln_post.bias", {s}, w.enc_ln_b); !r) return r;

  w.enc.resize(size_t(h.n_audio_layer));
  for (int32_t i = 0; i < h.n_audio_layer; ++i) {
    EncoderLayer& l = w.enc[size_t(i)];
    const std::string p = "encoder.blocks." + std::to_string(i) + ".";
    // The whole list is bound before the loop looks at any result, so a failure does not stop the
    // later bindings; the loop then returns the earliest one in list order. There is no key bias,
    // and the MLP widens s to 4 * s and back.
    for (auto r : {bind.floats(p + "attn_ln.weight", {s}, l.attn_ln_w), bind.floats(p + "attn_ln.bias", {s}, l.attn_ln_b),
                   bind.matrix(p + "attn.query.weight", {s, s}, l.q_w), bind.floats(p + "attn.query.bias", {s}, l.q_b),
                   bind.matrix(p + "attn.key.weight", {s, s}, l.k_w),
                   bind.matrix(p + "attn.value.weight", {s, s}, l.v_w), bind.floats(p + "attn.value.bias", {s}, l.v_b),
                   bind.matrix(p + "attn.out.weight", {s, s}, l.out_w), bind.floats(p + "attn.out.bias", {s}, l.out_b),
                   bind.floats(p + "mlp_ln.weight", {s}, l.mlp_ln_w), bind.floats(p + "mlp_ln.bias", {s}, l.mlp_ln_b),
                   bind.matrix(p + "mlp.0.weight", {s, 4 * s}, l.mlp0_w), bind.floats(p + "mlp.0.bias", {4 * s}, l.mlp0_b),
                   bind.matrix(p + "mlp.2.weight", {4 * s, s}, l.mlp1_w), bind.floats(p + "mlp.2.bias", {s}, l.mlp1_b)}) {
      if (!r) return r;
    }
  }

  // Kept as a matrix rather than floats because run_decoder uses it twice: to look up token rows
  // and as the output projection to n_vocab logits.
  if (auto r = bind.matrix("decoder.token_embedding.weight", {ts, h.n_vocab}, w.token_emb); !r) return r;
  if (auto r = bind.floats("decoder.positional_embedding", {ts, h.n_text_ctx}, w.dec_pos); !r) return r;
  if (auto r = bind.floats("decoder.ln.weight", {ts}, w.dec_ln_w); !r) return r;
  if (auto r = bind.floats("decoder.ln.bias", {ts}, w.dec_ln_b); !r) return r;
  w.dec.resize(size_t(h.n_text_layer));
  for (int32_t i = 0; i < h.n_text_layer; ++i) {
    DecoderLayer& l = w.dec[size_t(i)];
    const std::string p = "decoder.blocks." + std::to_string(i) + ".";
    // Same pattern as the encoder layers, with a cross-attention group added; its key projection
    // has no bias either.
    for (auto r : {bind.floats(p + "attn_ln.weight", {ts}, l.attn_ln_w), bind.floats(p + "attn_ln.bias", {ts}, l.attn_ln_b),
                   bind.matrix(p + "attn.query.weight", {ts, ts}, l.q_w), bind.floats(p + "attn.query.bias", {ts}, l.q_b),
                   bind.matrix(p + "attn.key.weight", {ts, ts}, l.k_w),
                   bind.matrix(p + "attn.value.weight", {ts, ts}, l.v_w), bind.floats(p + "attn.value.bias", {ts}, l.v_b),
                   bind.matrix(p + "attn.out.weight", {ts, ts}, l.out_w), bind.floats(p + "attn.out.bias", {ts}, l.out_b),
                   bind.floats(p + "cross_attn_ln.weight", {ts}, l.cross_ln_w), bind.floats(p + "cross_attn_ln.bias", {ts}, l.cross_ln_b),
                   bind.matrix(p + "cross_attn.query.weight", {ts, ts}, l.cross_q_w), bind.floats(p + "cross_attn.query.bias", {ts}, l.cross_q_b),
                   bind.matrix(p + "cross_attn.key.weight", {ts, ts}, l.cross_k_w),
                   bind.matrix(p + "cross_attn.value.weight", {ts, ts}, l.cross_v_w), bind.floats(p + "cross_attn.value.bias", {ts}, l.cross_v_b),
                   bind.matrix(p + "cross_attn.out.weight", {ts, ts}, l.cross_out_w), bind.floats(p + "cross_attn.out.bias", {ts}, l.cross_out_b),
                   bind.floats(p + "mlp_ln.weight", {ts}, l.mlp_ln_w), bind.floats(p + "mlp_ln.bias", {ts}, l.mlp_ln_b),
                   bind.matrix(p + "mlp.0.weight", {ts, 4 * ts}, l.mlp0_w), bind.floats(p + "mlp.0.bias", {4 * ts}, l.mlp0_b),
                   bind.matrix(p + "mlp.2.weight", {4 * ts, ts}, l.mlp1_w), bind.floats(p + "mlp.2.bias", {ts}, l.mlp1_b)}) {
      if (!r) return r;
    }
  }
  // Each name is bound once, so equal counts mean that every tensor in the file found its place.
  if (bind.used() != tensors.size()) return Err("the file holds tensors the model does not use");
  return {};
}

}  // namespace

// Outputs are written as parsing goes on, so after an error the caller must discard them all.
Status parse_model(std::span<const uint8_t> bytes, Hparams& h, MelFilters& filters,
                   std::vector<std::string>& vocab, ModelWeights& weights) {
  ByteReader reader(bytes);
  uint32_t magic = 0;
  if (!reader.read_u32(magic) || magic != kMagic) return Err("not a ggml file");
  // The list follows the order of the fields in the file; moving an entry would assign values to
  // the wrong fields.
  for (int32_t* field : {&h.n_vocab, &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head,
                         &h.n_audio_layer, &h.n_text_ctx, &h.n_text_state, &h.n_text_head,
                         &h.n_text_layer, &h.n_mels, &h.ftype}) {
    if (!reader.read_i32(*field)) return Err("truncated header");
  }
  if (auto r = check_hparams(h); !r) return r;

  if (!reader.read_i32(filters.n_mel) || !reader.read_i32(filters.n_fft)) return Err("truncated mel filters");
  // Checked before the sizes are multiplied, which caps the table at 256 * 201 * 4 = 205,824
  // bytes.
  if (filters.n_mel != h.n_mels || filters.n_fft != kFftBins) return Err("mel filter shape does not match");
  std::span<const uint8_t> filter_bytes;
  if (!reader.read_bytes(size_t(filters.n_mel) * size_t(filters.n_fft) * 4, filter_bytes)) {
    return Err("truncated mel filters");
  }
  filters.data.resize(size_t(filters.n_mel) * size_t(filters.n_fft));
  // Copied as bytes because the span may start at an address not aligned for the element type.
  std::memcpy(filters.data.data(), filter_bytes.data(), filter_bytes.size());

  int32_t n_tokens = 0;
  // Fewer strings than n_vocab is normal: the special tokens are not stored, and Vocabulary gives
  // them placeholder texts.
  if (!reader.read_i32(n_tokens) || n_tokens < 0 || n_tokens > h.n_vocab) return Err("bad vocabulary size");
  // Each entry takes at least 4 bytes, so a count beyond that is a lie.
  if (size_t(n_tokens) > reader.remaining() / 4) return Err("truncated vocabulary");
  vocab.clear();
  vocab.reserve(size_t(n_tokens));
  for (int32_t i = 0; i < n_tokens; ++i) {
    uint32_t length = 0;
    std::string_view text;
    // The length limit is tested before the string is read. Zero is allowed and yields an empty
    // token, which keeps the later ids in place.
    if (!reader.read_u32(length) || length > kMaxTokenBytes || !reader.read_string(length, text)) {
      return Err("bad vocabulary entry " + std::to_string(i));
    }
    // Makes an owned copy, so the token strings do not depend on the file bytes.
    vocab.emplace_back(text);
  }

  // Continues where the vocabulary ended, so every earlier section must have been consumed
  // exactly.
  auto tensors = vocira_infer::read_legacy_tensors(reader);
  if (!tensors) return Err(std::move(tensors).error());
  if (auto r = bind_tensors(h, *tensors, weights); !r) return r;
  // Records the size of the whole input, not just of the tensors, and only once binding has
  // succeeded.
  weights.n_bytes = bytes.size();
  return {};
}

// Logs a warning and nothing more; handling the failed load stays with the caller.
void log_load_failure(const std::string& reason) {
  vocira_base::log::write(vocira_base::log::Level::warn, "vocira_whisper::model", "whisper model rejected: " + reason);
}

}  // namespace vocira_whisper
