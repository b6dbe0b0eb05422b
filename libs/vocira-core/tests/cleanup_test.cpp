/*
 * Pins the exact text that cleanup returns for short dictated phrases. A table covers white space,
 * fillers, repeated words, punctuation and capitals with the trailing space switched off; two
 * smaller tests cover that space and malformed input. The rules act together on each input, so one
 * expected string often reflects several: "um. start" loses its filler and the stop after it, then
 * gains a capital.
 */
#include "vocira/core/cleanup.hpp"

#include <gtest/gtest.h>

namespace vocira_core::text {
namespace {

// One row of the table: the input, whether fillers are removed, and the exact result.
struct Case {
  const char* input;
  bool remove_fillers;
  const char* expected;
};

TEST(CleanupTest, TableOfCases) {
  // Many rows mark where a rule stops. "hello Hello" collapses to one word, yet "Über über" and
  // "go, go" stay as they are, so a change that widens one rule tends to break a neighbouring row.
  const Case cases[] = {
      // White space folding, with Unicode white space.
      {"", true, ""},
      {" \t\n\u00A0\u3000 ", true, ""},
      {"  hello   world  ", false, "Hello world"},
      {"a\u2003b\r\nc", false, "A b c"},
      // Fillers.
      {"um uh hmm", true, ""},
      {"Um, so I think uh. Yes.", true, "So I think. Yes."},
      {"Okay. Um. Next", true, "Okay. Next"},
      {"ÄH, ok", true, "Ok"},
      {"Ähm ja", true, "Ja"},
      {"um yes", false, "Um yes"},
      {"um ,", true, ","},
      {"store, um.", true, "Store,."},
      {"wait Um... now", true, "Wait. now"},
      {"what um?! really", true, "What! really"},
      {"(uh) fine", true, "Fine"},
      {"UHM EUHM öhm Öhm hm eh umm erm mmm ehm euh uhh heu", true, ""},
      {"um. start", true, "Start"},
      // Not fillers: other words, longer runs, combining diaeresis.
      {"mm er ah ummm", true, "Mm er ah ummm"},
      {"a\u0308h ok", true, "A\u0308h ok"},
      {"uh-huh yes", true, "Uh-huh yes"},
      // Repeats.
      {"I I think", false, "I think"},
      {"hello Hello", false, "Hello"},
      {"the the the end", false, "The end"},
      {"(the the) x", false, "The) x"},
      {"go, go", false, "Go, go"},
      {"stop. Stop", false, "Stop. Stop"},
      {"No, no, no.", false, "No, no, no."},
      {"1 1 2", false, "1 2"},
      {"Über über", false, "Über über"},
      {"... ...", false, "......"},
      // Punctuation close-up, capitalisation.
      {"wait , what ?", false, "Wait, what?"},
      {"note : this ; that !", false, "Note: this; that!"},
      {"¿qué?", false, "¿qué?"},
      {"ßtest", false, "SStest"},
      {"ǆ x", false, "Ǆ x"},
      {"one. two", false, "One. two"},
      // A mark that starts a word keeps the space before it.
      {"I build it with .NET", false, "I build it with .NET"},
      {"The rate is .5 percent", false, "The rate is .5 percent"},
      {"See you there :)", false, "See you there :)"},
      {"see you :) bye .", false, "See you :) bye."},
      {"wait ,what", false, "Wait ,what"},
      {"really ?!", false, "Really?!"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the message names
  // the input that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(cleanup(c.input, c.remove_fillers, false), c.expected)
        << "input: '" << c.input << "' fillers: " << c.remove_fillers;
  }
}

TEST(CleanupTest, TrailingSpaceOnlyOnNonEmptyResult) {
  EXPECT_EQ(cleanup("hi", false, true), "Hi ");
  EXPECT_EQ(cleanup("   ", false, true), "");
  // Text that becomes empty only once its filler is removed gets no space either, so the check has
  // to follow the removal.
  EXPECT_EQ(cleanup("um", true, true), "");
}

TEST(CleanupTest, InvalidUtf8BecomesReplacementCharacter) {
  // FF never occurs in UTF-8. The space after it also ends the hex escape, which would otherwise
  // take in the b as another digit.
  EXPECT_EQ(cleanup("a \xFF b", false, false), "A \uFFFD b");
}

}  // namespace
}  // namespace vocira_core::text
