// Damaged copies of a reference model are refused with the loader's error,
// and a decoding context refuses batches it cannot run, keeping its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/reference.hpp"
#include "vocira/gemma/context.hpp"
#include "vocira/gemma/model.hpp"

namespace vocira_gemma {
namespace {

// Overwrites in place and leaves the size alone, so offsets in the file still hold and only the
// name is damaged. The replacement must be no longer than the text it replaces.
void replace_first(std::vector<uint8_t>& bytes, const std::string& from, const std::string& to) {
  auto it = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  ASSERT_NE(it, bytes.end()) << from;
  std::copy(to.begin(), to.end(), it);
}

TEST(ModelLoad, RefusesDamagedModels) {
  if (!testing::gemma_data_dir()) GTEST_SKIP() << "VOCIRA_SHARED is not set";
  std::string error;
  const std::string path = testing::reference_model("q4_k_m", error);
  ASSERT_FALSE(path.empty()) << error;
  const auto raw = testing::read_bytes(path);
  const std::vector<uint8_t> good(raw.begin(), raw.end());

  // An empty expected error marks the case that the parser itself must refuse; the others must
  // parse and then fail in Model::from_file.
  const struct {
    const char* what;
    std::string from, to;
    size_t keep;  // bytes kept; 0: all
    std::string error;
  } cases[] = {
      {"renamed tensor", "blk.3.ffn_up.weight", "blk.3.ffn_uX.weight", 0,
       "could not load the model: missing tensor 'blk.3.ffn_up.weight'"},
      {"other architecture", "gemma4", "llama4", 0, "could not load the model: unsupported architecture 'llama4'"},
      {"renamed key", "gemma4.block_count", "gemma4.block_cXunt", 0,
       "could not load the model: missing metadata 'gemma4.block_count'"},
      {"cut short", "", "", good.size() / 2, ""},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = good;
    if (!c.from.empty()) replace_first(bytes, c.from, c.to);
    if (c.keep) bytes.resize(c.keep);
    auto file = vocira_infer::gguf::File::parse(bytes);
    if (!file) {
      EXPECT_TRUE(c.error.empty()) << c.what << ": " << file.error();
      EXPECT_NE(file.error().find("lies outside the file"), std::string::npos) << c.what;
      continue;
    }
    auto model = Model::from_file(std::move(*file));
    ASSERT_FALSE(model) << c.what;
    EXPECT_EQ(model.error(), c.error) << c.what;
  }
  // The undamaged bytes load, so the refusals above come from the damage and not from the model or
  // the way it was read.
  EXPECT_TRUE(Model::from_file(*vocira_infer::gguf::File::parse(good)));
}

TEST(ContextDecode, RefusesBatchesItCannotRunAndKeepsItsPlace) {
  if (!testing::gemma_data_dir()) GTEST_SKIP() << "VOCIRA_SHARED is not set";
  std::string error;
  const std::string path = testing::reference_model("q4_k_m", error);
  ASSERT_FALSE(path.empty()) << error;
  auto model = Model::load(path);
  ASSERT_TRUE(model) << model.error();
  // Room for four positions, small enough to fill within the test.
  auto created = Context::create(**model, {4, 512, 1});
  ASSERT_TRUE(created) << created.error();
  Context& ctx = **created;
  const Token n_vocab = (*model)->vocab().size();
  const Token two[] = {2, 3};
  // Takes positions 0 and 1, so 2 is the one position the next batch may start at.
  ASSERT_TRUE(ctx.decode(two, 0));

  const Token one[] = {5};
  const Token three[] = {5, 6, 7};
  const Token below[] = {-1};
  // Ids run from 0 to n_vocab - 1, which makes this the first invalid one.
  const Token past_end[] = {n_vocab};
  // Each case breaks one rule and keeps the others, so the message shows which check refused it.
  // Three tokens from position 2 would need positions 2 to 4, but the last one is 3.
  const struct {
    const char* what;
    std::span<const Token> tokens;
    uint32_t pos0;
    std::string error;
  } cases[] = {
      {"empty", {}, 2, "decode: no tokens"},
      {"a position skipped", one, 3, "decode: positions must follow the decoded ones"},
      {"a position again", one, 1, "decode: positions must follow the decoded ones"},
      {"past the context", three, 2, "decode: the context is full"},
      {"negative id", below, 2, "decode: invalid token id -1"},
      {"id past the vocabulary", past_end, 2, "decode: invalid token id " + std::to_string(n_vocab)},
  };
  for (const auto& c : cases) {
    auto refused = ctx.decode(c.tokens, c.pos0);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.error) << c.what;
  }
  // Nothing refused moved the context on: the next two positions still fit,
  // and then it is full.
  const Token next[] = {5, 6};
  ASSERT_TRUE(ctx.decode(next, 2));
  // Two tokens went in, yet without the third argument of decode there is one row of logits.
  EXPECT_EQ(ctx.n_logit_rows(), 1u);
  // Position 4 does follow the decoded ones, so the refusal is about capacity and not about order.
  auto full = ctx.decode(one, 4);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "decode: the context is full");
}

}  // namespace
}  // namespace vocira_gemma
