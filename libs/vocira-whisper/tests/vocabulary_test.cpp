/*
 * Checks how Vocabulary::make numbers ids from a vocabulary size and the strings of a model file.
 * Special ids depend on the size alone, while ids beyond the given strings get generated texts.
 * Lookups are tested in both directions, text from id to string and find from string to id, along
 * with the sizes that are refused.
 */
#include "vocira/whisper/vocabulary.hpp"

#include <gtest/gtest.h>

namespace vocira_whisper {
namespace {

// The rows below are initialised by position, so the order of these fields must match theirs.
struct Layout {
  int32_t n_vocab;
  Token eot, sot, translate, transcribe, solm, prev, nospeech, notimestamps, beg;
  int languages;
};

TEST(Vocabulary, SpecialIdsFollowFromTheVocabularySize) {
  // From the first row to the second every id moves up by one. The third keeps eot and sot, but
  // its 100th language pushes translate from 50258 + 1 + 99 = 50358 to 50359, and all later ids
  // with it.
  const Layout layouts[] = {
      {51864, 50256, 50257, 50357, 50358, 50359, 50360, 50361, 50362, 50363, 99},
      {51865, 50257, 50258, 50358, 50359, 50360, 50361, 50362, 50363, 50364, 99},
      {51866, 50257, 50258, 50359, 50360, 50361, 50362, 50363, 50364, 50365, 100},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.n_vocab);
    auto v = Vocabulary::make({}, l.n_vocab);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->eot(), l.eot);
    EXPECT_EQ(v->sot(), l.sot);
    EXPECT_EQ(v->translate(), l.translate);
    EXPECT_EQ(v->transcribe(), l.transcribe);
    EXPECT_EQ(v->solm(), l.solm);
    EXPECT_EQ(v->prev(), l.prev);
    EXPECT_EQ(v->nospeech(), l.nospeech);
    EXPECT_EQ(v->notimestamps(), l.notimestamps);
    EXPECT_EQ(v->beg(), l.beg);
    EXPECT_EQ(v->language_count(), l.languages);
    // The last timestamp is the last id.
    EXPECT_EQ(v->beg() + kTimestampCount, v->n_vocab());
  }
}

TEST(Vocabulary, IdsPastTheFileGetPlaceholderTexts) {
  // 50257 strings fill ids 0 to 50256, so the end-of-text id 50257 is the first without a string
  // of its own.
  std::vector<std::string> file(50257, "x");
  auto v = Vocabulary::make(file, 51865);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->text(50256), "x");
  EXPECT_EQ(v->text(50257), "[_EOT_]");
  EXPECT_EQ(v->text(50258), "[_SOT_]");
  EXPECT_EQ(v->text(50259), "[_LANG_en]");
  EXPECT_EQ(v->text(50357), "[_LANG_su]");
  EXPECT_EQ(v->text(50358), "[_TRANSLATE_]");
  EXPECT_EQ(v->text(50359), "[_TRANSCRIBE_]");
  EXPECT_EQ(v->text(50360), "[_SOLM_]");
  EXPECT_EQ(v->text(50361), "[_PREV_]");
  EXPECT_EQ(v->text(50362), "[_NOSP_]");
  EXPECT_EQ(v->text(50363), "[_NOT_]");
  EXPECT_EQ(v->text(50364), "[_BEG_]");
  // Timestamps are numbered from beg: 50749 - 50364 = 385.
  EXPECT_EQ(v->text(50749), "[_TT_385]");
  EXPECT_EQ(v->text(51864), "[_TT_1500]");
  // Placeholders are not looked up; the file's own strings are.
  EXPECT_EQ(v->find("[_EOT_]"), -1);
  // All the strings are equal, so the last of them is found.
  EXPECT_EQ(v->find("x"), 50256);
}

TEST(Vocabulary, DuplicateStringsResolveToTheHighestId) {
  std::vector<std::string> file = {"a", " ", "b", " ", "a"};
  auto v = Vocabulary::make(file, 51865);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->find("a"), 4);
  EXPECT_EQ(v->space(), 3);
  EXPECT_EQ(v->find("c"), -1);
  EXPECT_EQ(v->longest(), 1u);
}

TEST(Vocabulary, RefusesLayoutsItCannotNumber) {
  EXPECT_FALSE(Vocabulary::make({}, 0));
  EXPECT_FALSE(Vocabulary::make({}, 51863));
  EXPECT_FALSE(Vocabulary::make({}, 51867));
  // One string more than the vocabulary has ids.
  EXPECT_FALSE(Vocabulary::make(std::vector<std::string>(51866, "x"), 51865));
  // A missing space is no reason to refuse the vocabulary; space() reports -1 instead.
  auto without_space = Vocabulary::make({"a"}, 51865);
  ASSERT_TRUE(without_space);
  EXPECT_EQ(without_space->space(), -1);
}

}  // namespace
}  // namespace vocira_whisper
