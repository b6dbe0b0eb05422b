// Tokenisation and pieces with the real-derived vocabulary. Its model is
// built from a third-party tokenizer package, so the test runs only when
// VOCIRA_GEMMA_VOCAB_G3 names the built file (see the shared README).
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/reference.hpp"
#include "vocira/gemma/model.hpp"

namespace vocira_gemma {
namespace {

using testing::hex;

TEST(RealVocabulary, TokenizesAndRendersPiecesLikeTheReference) {
  const char* path = std::getenv("VOCIRA_GEMMA_VOCAB_G3");
  if (!testing::gemma_data_dir() || !path || !*path) GTEST_SKIP() << "VOCIRA_GEMMA_VOCAB_G3 is not set";
  auto model = Model::load(path);
  ASSERT_TRUE(model) << model.error();
  const Vocab& vocab = (*model)->vocab();
  EXPECT_EQ(vocab.tokenize("Hello world", false, false), (std::vector<Token>{9259, 1902}));
  for (const auto& item : testing::read_json("tokenize-gemma3vocab.json")) {
    const std::string text = item.at("text");
    EXPECT_EQ(vocab.tokenize(text, false, false), item.at("plain").get<std::vector<Token>>()) << text;
    EXPECT_EQ(vocab.tokenize(text, false, true), item.at("special").get<std::vector<Token>>()) << text;
    EXPECT_EQ(vocab.tokenize(text, true, false), item.at("bos").get<std::vector<Token>>()) << text;
    EXPECT_EQ(vocab.tokenize(text, true, true), item.at("bos_special").get<std::vector<Token>>()) << text;
  }
  for (const auto& item : testing::read_json("pieces-gemma3vocab.json")) {
    const Token id = item.at(0);
    EXPECT_EQ(hex(vocab.token_to_piece(id, false)), item.at(1).get<std::string>()) << id;
    EXPECT_EQ(hex(vocab.token_to_piece(id, true)), item.at(2).get<std::string>()) << id;
  }
}

}  // namespace
}  // namespace vocira_gemma
