/*
 * Checks the text helpers on code points and UTF-8 bytes: classification, decoding, trimming,
 * splitting, word counting and case mapping. Decoding damaged bytes never fails but puts U+FFFD in
 * their place, and the lower-casing test expects the same. Word counts come from a table in a JSON
 * file, against which both counting and splitting are held.
 */
#include "vocira/core/unicode.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

namespace vocira_core::unicode {
namespace {

TEST(Unicode, WhiteSpaceFollowsTheUnicodeProperty) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', U'\u0085', U'\u00A0', U'\u2003', U'\u2028', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  // Zero-width space and the byte order mark look blank but are not white space.
  for (char32_t c : {U'a', U'_', U'\u200B', U'\uFEFF', U'\u0000'}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  }
}

TEST(Unicode, AlphanumericIsAlphabeticOrNumeric) {
  for (char32_t c : {U'a', U'Z', U'7', U'é', U'ß', U'Ж', U'中', U'\u0663' /* Arabic-Indic 3 */, U'½', U'Ⅻ'}) {
    EXPECT_TRUE(is_alphanumeric(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'_', U'-', U' ', U'!', U'\'', U'…', U'😀'}) {
    EXPECT_FALSE(is_alphanumeric(c)) << static_cast<unsigned>(c);
  }
}

TEST(Unicode, LossyDecodingReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string bytes;
    std::u32string expected;
  };
  // One U+FFFD stands for the longest run that could still have begun a valid character. E2 82 is
  // such a run and gives one. After ED only 80 to 9F may follow, so in ED A0 80 each byte fails
  // alone and gives three. The literals are split because a hex escape would swallow a following
  // "b" or "a".
  const Case cases[] = {
      {"a\xFF" "b", U"a\uFFFDb"},
      {"\xE2\x82", U"\uFFFD"},                      // truncated three-byte sequence
      {"\xE2\x82" "a", U"\uFFFDa"},                 // truncated, then ASCII
      {"\xF0\x9F\x98\x80", U"\U0001F600"},          // four bytes
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},      // encoded surrogate
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                // overlong form
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xEF\xBF\xBD", U"\uFFFD"},                  // a real U+FFFD stays one
      {"", U""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_lossy(c.bytes), c.expected) << c.bytes;
    // Ties the two paths together: repairing the bytes must equal decoding them and encoding the
    // result.
    EXPECT_EQ(to_valid_utf8(c.bytes), encode(c.expected)) << c.bytes;
  }
  EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD ok \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("ok\xE2\x82"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
}

TEST(Unicode, StepsThroughCodePoints) {
  const std::string text = "aé€😀";
  // The characters take 1, 2, 3 and 4 bytes, so pos moves through 1, 3, 6 and 10, the size of the
  // text.
  std::size_t pos = 0;
  std::u32string seen;
  while (pos < text.size()) seen += next_code_point(text, pos);
  EXPECT_EQ(seen, U"aé€😀");
  EXPECT_EQ(pos, text.size());
}

TEST(Unicode, TrimsAndSplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\u3000 alpha beta\u00A0\n"), "alpha beta");
  EXPECT_EQ(trim(" \t\u2028 "), "");
  EXPECT_EQ(trim("\u200Bx\u200B"), "\u200Bx\u200B");
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
  // A run of white space separates once, and none at the ends makes an empty piece.
  EXPECT_EQ(split_white_space(" a\tb\u2003\u2003c\n"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(split_white_space(" \u00A0 ").empty());
}

TEST(Unicode, CountsWordsAsTheSharedTableSays) {
  std::ifstream in(VOCIRA_WORD_COUNTS);
  const auto cases = nlohmann::json::parse(in);
  // An empty table would let the loop pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const auto text = c.at("text").get<std::string>();
    EXPECT_EQ(count_words(text), c.at("words").get<std::size_t>()) << c.at("why");
    EXPECT_EQ(split_white_space(text).size(), c.at("words").get<std::size_t>()) << c.at("why");
  }
}

TEST(Unicode, FullCaseMappingsInTheRootLocale) {
  EXPECT_EQ(to_lower("ÀBÇ"), "àbç");
  // Upper-casing can lengthen text: one ß becomes two letters.
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(to_lower("İ"), "i\u0307");  // no Turkish tailoring in the root locale
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(to_lower("a\xFF"), "a\uFFFD");
  // Only A to Z change here, so À stays as it is.
  EXPECT_EQ(ascii_lower("ÀBc"), "Àbc");
}

}  // namespace
}  // namespace vocira_core::unicode
