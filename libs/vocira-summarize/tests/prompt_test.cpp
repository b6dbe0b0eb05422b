/*
 * Pins the exact text that the prompt helpers produce: fixed prompts by length and edges, the rest
 * by whole strings compared over small tables of inputs. The cases share no state and can run in
 * any order. Control markers matter twice, once in strip_control_text alone and once through
 * split_document, which must drop them before it looks for a title.
 */
#include "vocira/summarize/prompt.hpp"

#include <gtest/gtest.h>

namespace vocira_summarize::prompt {
namespace {

TEST(PromptTexts, HaveTheirExactLengths) {
  // Sizes are in bytes, so an edit that changes a prompt's length must update its number here.
  EXPECT_EQ(NOTES_PROMPT.size(), 1923u);
  EXPECT_EQ(PART_PROMPT.size(), 1304u);
  EXPECT_EQ(MERGE_PROMPT.size(), 312u);
  // A leading blank line here and no trailing newline on NOTES_PROMPT mean that joining the two
  // directly leaves exactly one blank line between them.
  EXPECT_EQ(MERGE_PROMPT.substr(0, 3), "\n\nY");
  EXPECT_NE(NOTES_PROMPT.back(), '\n');
  EXPECT_TRUE(PART_PROMPT.ends_with("in the\norder it happened."));
}

// Codes are trimmed and lowercased before lookup, so " EN " gives English, while a code without a
// known name is quoted in its lowercase form. Null, empty and blank codes all add nothing to the
// prompt.
TEST(LanguageLine, NamesTheLanguage) {
  const struct {
    std::optional<std::string> code;
    std::string expected;
  } cases[] = {
      {" EN ", "\n\nThe meeting was held in English. Write the notes in that language."},
      {"nb", "\n\nThe meeting was held in Norwegian. Write the notes in that language."},
      {"no", "\n\nThe meeting was held in Norwegian. Write the notes in that language."},
      {"tr",
       "\n\nThe meeting was held in the language with code \"tr\". Write the notes in that language."},
      {"PT-br",
       "\n\nThe meeting was held in the language with code \"pt-br\". Write the notes in that language."},
      {std::nullopt, ""},
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(language_line(c.code), c.expected) << c.code.value_or("<none>");
}

TEST(RangeOf, UsesTheFirstAndLastStampedLines) {
  const std::vector<std::string_view> two = {"[00:05] Speaker 1: hi", "no stamp", "[12:40] Speaker 2: bye",
                                             "trailing"};
  EXPECT_EQ(range_of(two), "[00:05\u201312:40]");
  // A single stamped line serves as both ends of the range.
  const std::vector<std::string_view> one = {"x", "[1:02:03] Speaker 1: only"};
  EXPECT_EQ(range_of(one), "[1:02:03\u20131:02:03]");
  // A stamp counts only at the start of a line and with its closing bracket, so neither line gives
  // a range.
  const std::vector<std::string_view> none = {"Speaker 1: [00:01] inside", "[unclosed"};
  EXPECT_EQ(range_of(none), "");
  EXPECT_EQ(range_of({}), "");
}

TEST(JoinPartNotes, PutsEachPartUnderItsRange) {
  // Each part's notes are trimmed before joining with blank lines, and an empty range drops the
  // heading instead of leaving a bare "# ".
  const std::vector<PartNotes> parts = {{"[00:00\u201309:58]", "  first notes\n"},
                                        {"[10:02\u201319:40]", "second notes"},
                                        {"", " unstamped "}};
  EXPECT_EQ(join_part_notes(parts),
            "# [00:00\u201309:58]\n\nfirst notes\n\n# [10:02\u201319:40]\n\nsecond notes\n\nunstamped");
  EXPECT_EQ(join_part_notes({}), "");
}

// A channel goes together with its content, and an unclosed one takes everything to the end of the
// text. A turn marker also takes the role word after it, so "user" and "system" vanish but "text"
// stays.
TEST(StripControlText, RemovesChannelsAndMarkers) {
  const std::pair<std::string, std::string> cases[] = {
      {"<|channel>thinking<channel|>## Decisions<turn|>", "## Decisions"},
      {"ok <|channel>never closed", "ok"},
      {"a<|channel>x<channel|>b<|channel>y<channel|>c", "abc"},
      {"<|turn>model\n# Title<end_of_turn><|think|>", "# Title"},
      {"<|turn>user<|turn>system text", "text"},
      {"  plain  ", "plain"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_control_text(in), out) << in;
}

// The title is the first line starting with "# ", even below other headings, and only that line
// leaves the markdown. An empty "# " line still ends the search: it is removed, no title is set
// and the later heading stays in the body.
TEST(SplitDocument, TakesTheTitleLineOut) {
  const struct {
    std::string text;
    std::optional<std::string> title;
    std::string markdown;
  } cases[] = {
      {"# Budget review for Q3.\n\n## Action points\nNone recorded.", "Budget review for Q3",
       "## Action points\nNone recorded."},
      {"  #   Hiring   plan  \nbody", "Hiring plan", "body"},
      {"# \n# Later title\nbody", std::nullopt, "# Later title\nbody"},
      {"no title here\n\n## Summary\ntext\n", std::nullopt, "no title here\n\n## Summary\ntext"},
      {"## Action points\n# Real title\nx", "Real title", "## Action points\nx"},
      {"#\ttab\n#alone\nx", std::nullopt, "#\ttab\n#alone\nx"},
      {"# Title\xC2\xB7\xE2\x80\x93:?!\r\nline\r\n", "Title", "line"},
      {"# Ends here . :\nx", "Ends here .", "x"},  // only a trailing run is removed
      {"<|channel>thought\n# Hidden<channel|># Shown\ntext<turn|>", "Shown", "text"},
      {"# First\n# Second\nx", "First", "# Second\nx"},
  };
  for (const auto& c : cases) {
    const auto summary = split_document(c.text);
    EXPECT_EQ(summary.title, c.title) << c.text;
    EXPECT_EQ(summary.markdown, c.markdown) << c.text;
    EXPECT_EQ(summary.chunks, 1u);
  }
}

TEST(SplitDocument, CutsLongTitlesAtAWordWithinEightyCharacters) {
  // 100 characters: words of 9 letters and a comma or dash before spaces.
  std::string title;
  while (title.size() < 100) title += "abcdefgh, ";
  title.resize(100);
  const auto summary = split_document("# " + title + "\nx");
  ASSERT_TRUE(summary.title);
  EXPECT_LE(summary.title->size(), 80u);
  // Words end in 'h' at lengths 8, 18 and so on up to 78, so the cut may leave neither a partial
  // word nor the comma after it.
  EXPECT_EQ(summary.title->back(), 'h');
  EXPECT_EQ(*summary.title, title.substr(0, summary.title->size()));

  // Counted in characters, not bytes: 90 two-byte letters without a space.
  std::string wide;
  for (int i = 0; i < 90; ++i) wide += "\xC3\xA9";
  const auto cut = split_document("# " + wide);
  ASSERT_TRUE(cut.title);
  // With no space to cut at, the title is cut at the limit itself: 80 characters of two bytes each
  // make 160, and no letter is split.
  EXPECT_EQ(cut.title->size(), 160u);
}

}  // namespace
}  // namespace vocira_summarize::prompt
