/*
 * Generates a complete model from a fixed-seed generator and flattens it to bytes. make_tiny_model
 * fills the header values, filters, vocabulary and tensor records, with each record's data coming
 * from encode, and serialise later writes those fields out in order. serialise checks nothing
 * against the header, so a record changed between the two calls reaches the output as it stands.
 * All draws share one generator, so moving or adding a tensor changes the data of those after it.
 */
#include "support/tiny_model.hpp"

#include <cstring>
#include <random>

#include "vocira/infer/dtype.hpp"

namespace vocira_whisper::testing {
namespace {

// Copies the value's in-memory bytes, so the integers come out in the host's byte order.
void put_i32(std::vector<uint8_t>& out, int32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  out.insert(out.end(), b, b + 4);
}

// Values in the stored format; quantised formats are filled by quantising
// through q8_0 only for q8_0, otherwise with random block bytes and a sane scale.
std::vector<uint8_t> encode(int32_t type, int64_t n, std::mt19937& rng) {
  std::normal_distribution<float> normal(0.0f, 0.3f);
  std::vector<float> values(static_cast<size_t>(n));
  for (auto& v : values) v = normal(rng);
  const auto* traits = vocira_infer::type_traits(type);
  // All n elements are sized as one row, so for block formats n must fill whole blocks.
  std::vector<uint8_t> out(*vocira_infer::row_bytes(vocira_infer::DType(type), n));
  if (traits->from_float) {
    traits->from_float(values.data(), out.data(), n);
    return out;
  }
  for (auto& b : out) b = uint8_t(rng());
  // Each block starts with its scale as a half float. Random bits there could form an infinity or
  // a NaN, so they are overwritten after the random fill.
  for (size_t block = 0; block < out.size(); block += traits->block_bytes) {
    const uint16_t d = 0x2000;  // about 0.0078 as f16
    std::memcpy(&out[block], &d, 2);
    // Types 3 and 7 store a second half float, the block's offset, right after the scale, and it
    // needs a finite value too.
    if (type == 3 || type == 7) std::memcpy(&out[block + 2], &d, 2);
  }
  return out;
}

}  // namespace

std::vector<uint8_t> TinyModel::serialise() const {
  std::vector<uint8_t> out;
  put_i32(out, int32_t(magic));
  const Hparams& h = hparams;
  for (int32_t v : {h.n_vocab, h.n_audio_ctx, h.n_audio_state, h.n_audio_head, h.n_audio_layer, h.n_text_ctx,
                    h.n_text_state, h.n_text_head, h.n_text_layer, h.n_mels, h.ftype}) {
    put_i32(out, v);
  }
  // The filter bank carries its own dimensions, so n_mels is written a second time.
  put_i32(out, h.n_mels);
  put_i32(out, 201);
  const auto* f = reinterpret_cast<const uint8_t*>(filters.data());
  out.insert(out.end(), f, f + filters.size() * 4);
  // This counts the strings held, not n_vocab: the default model says 16 in its header but stores
  // 8 strings.
  put_i32(out, int32_t(vocab.size()));
  for (const auto& token : vocab) {
    put_i32(out, int32_t(token.size()));
    out.insert(out.end(), token.begin(), token.end());
  }
  for (const auto& t : tensors) {
    // No byte length is written for the data, so a reader has to derive it from the type and
    // dimensions.
    put_i32(out, int32_t(t.dims.size()));
    put_i32(out, int32_t(t.name.size()));
    put_i32(out, t.type);
    for (int32_t d : t.dims) put_i32(out, d);
    out.insert(out.end(), t.name.begin(), t.name.end());
    out.insert(out.end(), t.data.begin(), t.data.end());
  }
  return out;
}

TinyModel make_tiny_model(int32_t weight_type, int32_t n_state, int32_t n_vocab, int32_t n_mels,
                          int32_t n_audio_ctx, int32_t n_text_ctx, int32_t n_layers, int32_t n_head) {
  TinyModel m;
  // Audio and text share one width, head count and layer count. The file type numbers differ from
  // the tensor type ids: 2 and 3 become 2002 and 2003, but 6, 7 and 8 become 2008, 2009 and 2007.
  m.hparams = {n_vocab, n_audio_ctx, n_state, n_head, n_layers, n_text_ctx, n_state, n_head, n_layers, n_mels,
               weight_type <= 1 ? weight_type : 2000 + (weight_type == 6 ? 8 : weight_type == 7 ? 9 : weight_type == 8 ? 7 : weight_type)};
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> uni(0.0f, 0.05f);
  m.filters.resize(size_t(n_mels) * 201);
  for (auto& v : m.filters) v = uni(rng);
  for (int i = 0; i < n_vocab && i < 8; ++i) m.vocab.push_back(std::string(1, char('a' + i)));

  const int32_t s = n_state;
  // Convolutions stay f16 when the other weights are quantised; their rows are only 3 elements
  // long, too short for a block.
  const int32_t conv_type = weight_type == 0 ? 0 : 1;
  auto add = [&](const std::string& name, int32_t type, std::vector<int32_t> dims) {
    int64_t count = 1;
    for (int32_t d : dims) count *= d;
    m.tensors.push_back({name, type, dims, encode(type, count, rng)});
  };
  add("encoder.positional_embedding", 0, {s, n_audio_ctx});
  add("encoder.conv1.weight", conv_type, {3, n_mels, s});
  add("encoder.conv1.bias", 0, {1, s});
  add("encoder.conv2.weight", conv_type, {3, s, s});
  add("encoder.conv2.bias", 0, {1, s});
  add("encoder.ln_post.weight", 0, {s});
  add("encoder.ln_post.bias", 0, {s});
  // Serves self-attention and cross-attention alike. The key has a weight but no bias, unlike
  // query, value and out.
  auto block = [&](const std::string& p, const std::string& attn) {
    add(p + attn + "_ln.weight", 0, {s});
    add(p + attn + "_ln.bias", 0, {s});
    add(p + attn + ".query.weight", weight_type, {s, s});
    add(p + attn + ".query.bias", 0, {s});
    add(p + attn + ".key.weight", weight_type, {s, s});
    add(p + attn + ".value.weight", weight_type, {s, s});
    add(p + attn + ".value.bias", 0, {s});
    add(p + attn + ".out.weight", weight_type, {s, s});
    add(p + attn + ".out.bias", 0, {s});
  };
  auto mlp = [&](const std::string& p) {
    add(p + "mlp_ln.weight", 0, {s});
    add(p + "mlp_ln.bias", 0, {s});
    add(p + "mlp.0.weight", weight_type, {s, 4 * s});
    add(p + "mlp.0.bias", 0, {4 * s});
    add(p + "mlp.2.weight", weight_type, {4 * s, s});
    add(p + "mlp.2.bias", 0, {s});
  };
  for (int i = 0; i < n_layers; ++i) {
    const std::string p = "encoder.blocks." + std::to_string(i) + ".";
    block(p, "attn");
    mlp(p);
  }
  add("decoder.positional_embedding", 0, {s, n_text_ctx});
  add("decoder.token_embedding.weight", weight_type, {s, n_vocab});
  add("decoder.ln.weight", 0, {s});
  add("decoder.ln.bias", 0, {s});
  for (int i = 0; i < n_layers; ++i) {
    const std::string p = "decoder.blocks." + std::to_string(i) + ".";
    block(p, "attn");
    block(p, "cross_attn");
    mlp(p);
  }
  return m;
}

}  // namespace vocira_whisper::testing
