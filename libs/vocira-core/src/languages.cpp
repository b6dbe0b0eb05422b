/*
 * Holds a fixed table of languages and looks up codes in it. Input is trimmed and lower-cased
 * first, so the codes in the table must be lower case to be found.
 */
#include "vocira/core/languages.hpp"

#include "vocira/core/unicode.hpp"

namespace vocira_core::languages {

namespace {

constexpr LanguageOption kLanguages[] = {
    {"auto", "Detect automatically", ""},
    {"nl", "Nederlands", "nl"},
    {"en", "English", "en"},
    {"de", "Deutsch", "de"},
    {"fr", "Français", "fr"},
    {"es", "Español", "es"},
    {"it", "Italiano", "it"},
    {"pt", "Português", "pt"},
    {"pl", "Polski", "pl"},
    {"sv", "Svenska", "sv"},
    {"da", "Dansk", "da"},
    {"nb", "Norsk", "no"},
    {"fi", "Suomi", "fi"},
    {"tr", "Türkçe", "tr"},
};

}  // namespace

std::span<const LanguageOption> all() { return kLanguages; }

std::optional<LanguageOption> find(std::string_view code) {
  const std::string wanted = unicode::to_lower(unicode::trim(code));
  for (const LanguageOption& row : kLanguages) {
    if (row.code == wanted) return row;
  }
  return std::nullopt;
}

std::optional<std::string> speech_model_code(std::string_view setting) {
  const std::string code = unicode::to_lower(unicode::trim(setting));
  // "auto" has a row of its own, so it must be caught before the lookup.
  if (code.empty() || code == "auto") return std::nullopt;
  if (auto row = find(code)) return std::string(row->model_code);
  // A code outside the table passes through normalised: "NB" gives "no" from its row, while " JA "
  // gives "ja".
  return code;
}

}  // namespace vocira_core::languages
