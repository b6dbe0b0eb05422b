/*
 * Checks the language table, the lookup of a row by its code, and the step from a stored setting
 * to the code given to the speech model. Lookup trims and lower-cases its input, but never
 * shortens or translates it.
 */
#include "vocira/core/languages.hpp"

#include <gtest/gtest.h>

namespace vocira_core::languages {
namespace {

TEST(Languages, TableHoldsFourteenRowsAutoFirst) {
  ASSERT_EQ(all().size(), 14u);
  EXPECT_EQ(all().front().code, "auto");
  EXPECT_EQ(all().front().name, "Detect automatically");
  EXPECT_EQ(all()[13].code, "tr");
  EXPECT_EQ(all()[13].name, "Türkçe");
}

TEST(Languages, FindTrimsAndLowerCasesOnly) {
  struct Case {
    const char* code;
    const char* found;  // nullptr: nothing
  };
  // "en-US" is not cut down to "en", and language names are not codes. "no" finds nothing,
  // although it is what the speech model is given for the setting "nb".
  const Case cases[] = {
      {"EN", "en"},   {" en ", "en"},      {"En", "en"},   {"AUTO", "auto"}, {"\u00A0fr\n", "fr"},
      {"en-US", nullptr}, {"english", nullptr}, {"no", nullptr}, {"", nullptr}, {"e", nullptr},
      {"English", nullptr},
  };
  for (const Case& c : cases) {
    auto row = find(c.code);
    if (c.found == nullptr) {
      EXPECT_FALSE(row) << c.code;
    } else {
      ASSERT_TRUE(row) << c.code;
      EXPECT_EQ(row->code, c.found);  // the table's own code, not the input
    }
  }
  EXPECT_EQ(find("AUTO")->name, "Detect automatically");
  EXPECT_EQ(find(" en ")->name, "English");
}

TEST(Languages, SpeechModelCodeOfASetting) {
  struct Case {
    const char* setting;
    const char* model;  // nullptr: automatic detection
  };
  // Blank settings act like "auto" and give no code. Norwegian is the case where setting and model
  // code differ: "nb" becomes "no".
  const Case cases[] = {
      {"auto", nullptr}, {" AUTO ", nullptr}, {"", nullptr},  {"  ", nullptr},
      {"nb", "no"},      {" NB ", "no"},      {"en", "en"},   {"De", "de"},
      {"ja", "ja"},      {" YUE ", "yue"},
  };
  for (const Case& c : cases) {
    const auto code = speech_model_code(c.setting);
    if (c.model == nullptr) {
      EXPECT_FALSE(code) << c.setting;
    } else {
      // Comparing two optionals makes an empty result a plain mismatch instead of a bad
      // dereference.
      EXPECT_EQ(code, std::optional<std::string>(c.model)) << c.setting;
    }
  }
}

}  // namespace
}  // namespace vocira_core::languages
