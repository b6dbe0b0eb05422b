/*
 * Small models are built in memory, serialised to model file bytes and passed to the loader, which
 * has to accept the whole ones and refuse the damaged or cut ones. The State tests then run loaded
 * models: an encode has to succeed before a decode, and each decode continues the token cache from
 * the position it is given. A refused or cancelled call must leave the state usable, so several
 * tests carry on with the same state after a failure.
 */
#include "vocira/whisper/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "support/tiny_model.hpp"
#include "vocira/whisper/state.hpp"

namespace vocira_whisper {
namespace {

using testing::make_tiny_model;
using testing::TensorRecord;
using testing::TinyModel;

vocira_base::Result<std::shared_ptr<const Model>> load(const std::vector<uint8_t>& bytes) {
  return Model::load_from_memory(bytes);
}

TEST(ModelLoad, MissingFileGivesTheLoadError) {
  auto model = Model::load("/nonexistent/ggml-missing.bin");
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error(), kLoadError);
}

// Every weight format loads, and a full encode + decode gives finite logits.
TEST(ModelLoad, EveryWeightFormatLoadsAndRuns) {
  for (int32_t type : {0, 1, 2, 3, 6, 7, 8}) {
    // Types above 1 get 32 values per row because a quantised row has to be made of whole blocks;
    // a row of 8 is enough for types 0 and 1.
    const int32_t n_state = type <= 1 ? 8 : 32;
    const auto bytes = make_tiny_model(type, n_state).serialise();
    auto model = load(bytes);
    ASSERT_TRUE(model) << "type " << type;
    const Hparams& h = (*model)->hparams();
    EXPECT_EQ(h.n_audio_state, n_state);
    EXPECT_EQ((*model)->mel_filters().n_mel, 2);
    ASSERT_EQ((*model)->vocab().size(), 8u);
    EXPECT_EQ((*model)->vocab()[1], "b");

    auto state = State::create(*model);
    ASSERT_TRUE(state);
    Mel mel;
    mel.n_mel = 2;
    mel.n_len = 20;
    mel.n_len_org = 20;
    // 2 bands times 20 frames need 40 values. The sine varies them, so the encoder does not see a
    // constant input.
    for (int i = 0; i < 40; ++i) mel.data.push_back(std::sin(float(i)));
    ASSERT_TRUE((*state)->encode(mel, 0, 2));
    const std::vector<int32_t> prompt = {1, 2, 3};
    auto logits = (*state)->decode(prompt, 0, 2, true);
    ASSERT_TRUE(logits) << logits.error();
    // The last argument of decode asks for a row for every token, so 3 tokens over a vocabulary of
    // 16 give 48 values.
    ASSERT_EQ(logits->size(), 3u * 16u);
    for (float v : *logits) ASSERT_TRUE(std::isfinite(v)) << "type " << type;
  }
}

// Decoding a batch at once or one token at a time through the cache gives
// the same last row; rewinding the cache and decoding again repeats it.
TEST(State, CacheMatchesBatchAndRewinds) {
  const auto bytes = make_tiny_model(1, 8).serialise();
  auto model = load(bytes);
  ASSERT_TRUE(model);
  auto created = State::create(*model);
  ASSERT_TRUE(created);
  State& state = **created;
  Mel mel{2, 12, 12, std::vector<float>(24, 0.5f)};
  ASSERT_TRUE(state.encode(mel, 0, 1));

  const std::vector<int32_t> tokens = {3, 5, 7};
  auto batch = state.decode(tokens, 0, 1);
  ASSERT_TRUE(batch);
  // Copied out before the state is used again, so later decodes cannot change the row that the
  // others are compared with.
  const std::vector<float> batch_row(batch->begin(), batch->end());

  state.kv_clear();
  std::vector<float> step_row;
  for (int i = 0; i < 3; ++i) {
    // The position passed has to agree with what the cache already holds: 0, 1, then 2 tokens.
    auto row = state.decode({&tokens[size_t(i)], 1}, i, 1);
    ASSERT_TRUE(row);
    step_row.assign(row->begin(), row->end());
  }
  EXPECT_EQ(state.kv_length(), 3);
  // A small tolerance is allowed here because one batch of three and three single steps may round
  // differently.
  for (size_t i = 0; i < batch_row.size(); ++i) EXPECT_NEAR(step_row[i], batch_row[i], 1e-4f);

  // Keeps tokens 3 and 5 and drops 7, which is then decoded again at position 2. This repeats the
  // last single step exactly, so the comparison below asks for equal values, not near ones.
  state.kv_rewind(2);
  auto again = state.decode({&tokens[2], 1}, 2, 1);
  ASSERT_TRUE(again);
  for (size_t i = 0; i < batch_row.size(); ++i) EXPECT_EQ((*again)[i], step_row[i]);
}

TEST(State, RejectsCallsOutsideItsLimits) {
  const auto bytes = make_tiny_model(1, 8).serialise();  // n_text_ctx 4, n_vocab 16
  auto model = load(bytes);
  ASSERT_TRUE(model);
  auto created = State::create(*model);
  ASSERT_TRUE(created);
  State& state = **created;
  const std::vector<int32_t> one = {1};
  EXPECT_FALSE(state.decode(one, 0, 1)) << "decode before encode";

  // 3 bands times 10 frames match the 30 values, so the band count, which differs from the model's
  // 2, is the only reason to refuse it.
  Mel wrong_bands{3, 10, 10, std::vector<float>(30, 0.0f)};
  EXPECT_FALSE(state.encode(wrong_bands, 0, 1));
  Mel mel{2, 10, 10, std::vector<float>(20, 0.0f)};
  // The start frame may run from 0 to the mel's length inclusive: with 10 frames, 11 and -1 are
  // refused while 10 is accepted below.
  EXPECT_FALSE(state.encode(mel, 11, 1));
  EXPECT_FALSE(state.encode(mel, -1, 1));
  // One value less than the 2 times 10 that the header fields promise.
  Mel short_data{2, 10, 10, std::vector<float>(19, 0.0f)};
  EXPECT_FALSE(state.encode(short_data, 0, 1));
  ASSERT_TRUE(state.encode(mel, 10, 1));  // at the very end: all padding

  EXPECT_FALSE(state.decode({}, 0, 1));
  // With 16 tokens in the vocabulary the valid ids are 0 to 15, so 16 is the first one out of
  // range.
  const std::vector<int32_t> bad_id = {16};
  EXPECT_FALSE(state.decode(bad_id, 0, 1));
  const std::vector<int32_t> negative_id = {-1};
  EXPECT_FALSE(state.decode(negative_id, 0, 1));
  // Every decode so far was refused, so the cache is still empty and position 1 would leave a gap.
  EXPECT_FALSE(state.decode(one, 1, 1)) << "n_past beyond the cache";
  const std::vector<int32_t> five = {1, 2, 3, 4, 5};
  EXPECT_FALSE(state.decode(five, 0, 1)) << "more than n_text_ctx";
  const std::vector<int32_t> four = {1, 2, 3, 4};
  ASSERT_TRUE(state.decode(four, 0, 1));
  // Position 4 does match the cache, but one more token would make 5 in a context of 4. The length
  // checked next shows that the refused call did not change the cache.
  EXPECT_FALSE(state.decode(one, 4, 1)) << "context full";
  EXPECT_EQ(state.kv_length(), 4);
}

// A cancel answered between the encoder's layers stops it there: nothing is
// left to decode from, and the next encode runs in full as on a fresh state.
TEST(State, CancelStopsTheEncoderBetweenLayers) {
  const auto bytes = make_tiny_model(1, 8, 16, 2, 6, 4, /*n_layers=*/3).serialise();
  auto model = load(bytes);
  ASSERT_TRUE(model);
  Mel mel{2, 12, 12, std::vector<float>(24, 0.25f)};
  const std::vector<int32_t> tokens = {3, 5};

  auto fresh = State::create(*model);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE((*fresh)->encode(mel, 0, 1));
  auto expected = (*fresh)->decode(tokens, 0, 1);
  ASSERT_TRUE(expected);
  // The row of a state that was never cancelled, used as the yardstick for the reused state below.
  const std::vector<float> expected_row(expected->begin(), expected->end());

  auto created = State::create(*model);
  ASSERT_TRUE(created);
  State& state = **created;
  for (int stop_at : {1, 2, 3}) {
    int asked = 0;
    // The callback counts its calls and answers true on call number stop_at, so the count
    // afterwards also shows that it was not asked again after the stop.
    auto encoded = state.encode(mel, 0, 1, [&] { return ++asked == stop_at; });
    ASSERT_FALSE(encoded) << stop_at;
    EXPECT_TRUE(encoded.error().is_cancelled());
    EXPECT_EQ(asked, stop_at) << "nothing runs after the stop";
    EXPECT_FALSE(state.decode(tokens, 0, 1)) << "a stopped encode leaves nothing to decode";
  }
  int asked = 0;
  ASSERT_TRUE(state.encode(mel, 0, 1, [&] { return ++asked > 100; }));
  EXPECT_GE(asked, 3) << "asked at least once per layer";
  auto row = state.decode(tokens, 0, 1);
  ASSERT_TRUE(row);
  // Exact equality: anything the three stopped encodes left behind in the state would show up as a
  // difference.
  EXPECT_EQ(std::vector<float>(row->begin(), row->end()), expected_row);
}

// One way to spoil a model: a label for failure messages and an edit made before the model is
// serialised.
struct Damage {
  const char* what;
  std::function<void(TinyModel&)> apply;
};

// Throws on an unknown name, so a mistyped tensor name cannot pass as a damage that was applied.
// The reference points into the model's tensor list and is not valid after the list grows.
TensorRecord& tensor(TinyModel& m, const std::string& name) {
  for (auto& t : m.tensors) {
    if (t.name == name) return t;
  }
  throw std::logic_error("no tensor " + name);
}

// Each damage gives the load error, never a crash or a huge allocation.
TEST(ModelLoad, DamagedFilesAreRejected) {
  // Entries try to break one rule while the rest stays consistent. The wrong shape, for example,
  // also cuts the data to 16 bytes, which is what 4 floats take, so the size still agrees with the
  // dimensions.
  const std::vector<Damage> damages = {
      {"bad magic", [](TinyModel& m) { m.magic = 0x67676a74; }},
      {"negative vocabulary", [](TinyModel& m) { m.hparams.n_vocab = -5; }},
      {"huge audio context", [](TinyModel& m) { m.hparams.n_audio_ctx = 1 << 30; }},
      {"heads do not divide the state", [](TinyModel& m) { m.hparams.n_audio_head = 3; }},
      {"zero layers", [](TinyModel& m) { m.hparams.n_text_layer = 0; }},
      {"more layers than tensors", [](TinyModel& m) { m.hparams.n_audio_layer = 2; }},
      {"unknown ftype", [](TinyModel& m) { m.hparams.ftype = 5; }},
      {"filters of another band count", [](TinyModel& m) { m.hparams.n_mels = 3; }},
      {"more tokens than the vocabulary", [](TinyModel& m) { m.vocab.resize(17, "x"); }},
      {"token longer than the file", [](TinyModel& m) { m.vocab[0] = std::string(2000, 'z'); }},
      {"missing tensor", [](TinyModel& m) { m.tensors.pop_back(); }},
      {"extra tensor", [](TinyModel& m) { m.tensors.push_back(m.tensors.back()); m.tensors.back().name = "extra"; }},
      {"duplicate tensor", [](TinyModel& m) { m.tensors.push_back(m.tensors.front()); }},
      {"wrong shape", [](TinyModel& m) { tensor(m, "decoder.ln.weight").dims = {4}; tensor(m, "decoder.ln.weight").data.resize(16); }},
      {"transposed matrix", [](TinyModel& m) {
         auto& t = tensor(m, "encoder.blocks.0.mlp.0.weight");
         // Swapping keeps the number of values and the data size, so only a comparison of each
         // dimension can notice it.
         std::swap(t.dims[0], t.dims[1]);
       }},
      {"unknown tensor type", [](TinyModel& m) { tensor(m, "decoder.ln.bias").type = 5; }},
      {"five dimensions", [](TinyModel& m) { tensor(m, "decoder.ln.bias").dims = {8, 1, 1, 1, 1}; }},
      {"negative size", [](TinyModel& m) { tensor(m, "decoder.ln.bias").dims = {-8}; }},
      {"size larger than the file", [](TinyModel& m) { tensor(m, "decoder.ln.bias").dims = {1 << 30, 1 << 30}; }},
      {"quantised row not whole blocks", [](TinyModel& m) { tensor(m, "decoder.ln.bias").type = 8; }},
      {"quantised convolution", [](TinyModel& m) { tensor(m, "encoder.conv1.weight").type = 8; }},
      {"empty name", [](TinyModel& m) { m.tensors.back().name.clear(); }},
      {"trailing bytes", [](TinyModel& m) { m.tensors.back().data.push_back(0); }},
  };
  for (const auto& damage : damages) {
    // A new model for each entry, so that damages do not add up and hide which one was refused.
    TinyModel m = make_tiny_model();
    damage.apply(m);
    auto model = load(m.serialise());
    ASSERT_FALSE(model) << damage.what;
    EXPECT_EQ(model.error(), kLoadError) << damage.what;
  }
}

// Cut anywhere, the file is refused.
TEST(ModelLoad, EveryTruncationIsRejected) {
  const auto bytes = make_tiny_model().serialise();
  // Shows that the uncut bytes load, so each refusal below comes from the cut alone. The loop runs
  // from an empty file to one that lacks only its last byte.
  ASSERT_TRUE(load(bytes));
  for (size_t size = 0; size < bytes.size(); ++size) {
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(size));
    ASSERT_FALSE(load(cut)) << "cut at " << size;
  }
}

}  // namespace
}  // namespace vocira_whisper
