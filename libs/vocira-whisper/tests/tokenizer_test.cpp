/*
 * Checks split_pieces, which cuts text into pieces, and tokenize, which turns text into ids of a
 * Vocabulary. The first two tests use small hand-written tables, so each rule can be read off its
 * row. The last one compares ids and their texts with recorded cases, and is skipped when there is
 * no reference folder.
 */
#include "vocira/whisper/tokenizer.hpp"

#include <gtest/gtest.h>

#include "support/reference_data.hpp"

namespace vocira_whisper {
namespace {

// Builds owned strings so that the result compares directly with the expected vector in a table
// row.
std::vector<std::string> pieces_of(std::string_view text) {
  std::vector<std::string> out;
  for (auto piece : split_pieces(text)) out.emplace_back(piece);
  return out;
}

TEST(Tokenizer, PiecesFollowThePatternOnBytes) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  // The pieces of each row join back to its text, so splitting loses no byte. The row with a zero
  // byte passes explicit lengths, because a plain literal would end there.
  const Case cases[] = {
      {"", {}},
      {"Hello world", {"Hello", " world"}},
      {"  Hello  world", {" ", " Hello", " ", " world"}},
      {"It's we'll", {"It", "'s", " we", "'ll"}},
      {"'S 'x", {"'", "S", " '", "x"}},          // contractions are lower case only
      {"a1b2", {"a", "1", "b", "2"}},
      {"x  ", {"x", "  "}},                       // trailing white space stays whole
      {"x \t y", {"x", " \t", " y"}},             // all but the last blank, then " y"
      {"a\tb", {"a", "\t", "b"}},                 // a lone tab before a word
      {"?!  ...", {"?!", " ", " ..."}},
      {"na\xc3\xafve", {"na", "\xc3\xaf", "ve"}}, // bytes >= 0x80 are "other"
      {std::string("a\0b", 3), {"a", std::string("\0", 1), "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pieces_of(c.text), c.pieces) << "text: " << c.text;
  }
}

TEST(Tokenizer, LongestMatchWithoutMergesAndUnknownBytesDropped) {
  // ids: 0 "ab", 1 "a", 2 "b", 3 "abc", 4 " ", 5 " a"
  auto vocab = Vocabulary::make({"ab", "a", "b", "abc", " ", " a"}, 51865);
  ASSERT_TRUE(vocab);
  // At the start "abc" (3) wins over "ab" (0) and "a" (1), although it has the highest id of the
  // three; the remaining "ab" then gives 0.
  EXPECT_EQ(tokenize(*vocab, "abcab"), (std::vector<Token>{3, 0}));
  EXPECT_EQ(tokenize(*vocab, "abd"), (std::vector<Token>{0}));       // "d" starts nothing
  EXPECT_EQ(tokenize(*vocab, " ab"), (std::vector<Token>{5, 2}));    // " a" then "b"
  EXPECT_EQ(tokenize(*vocab, "xyz"), (std::vector<Token>{}));
}

TEST(Tokenizer, MatchesTheReferenceCases) {
  auto dir = testing::reference_dir();
  if (!dir) GTEST_SKIP() << "VOCIRA_SHARED not set";
  auto vocab = Vocabulary::make(testing::read_vocab_block(*dir / "vocab_multilingual.bin"), 51865);
  ASSERT_TRUE(vocab);
  const auto cases = testing::read_json(*dir / "tokenizer.json").at("cases");
  // Keeps a truncated or empty case list from passing through the loop unnoticed.
  ASSERT_GE(cases.size(), 32u);
  for (const auto& c : cases) {
    const std::string text = c.at("text");
    const std::vector<Token> ids = tokenize(*vocab, text);
    EXPECT_EQ(ids, c.at("ids").get<std::vector<Token>>()) << "text: " << text;
    std::vector<std::string> texts;
    for (Token id : ids) texts.push_back(vocab->text(id));
    EXPECT_EQ(texts, c.at("pieces").get<std::vector<std::string>>()) << "text: " << text;
  }
}

}  // namespace
}  // namespace vocira_whisper
