#include "vocira/core/languages.hpp"

#include "vocira/core/unicode.hpp"

namespace vocira_core::languages {

namespace {

constexpr LanguageOption kLanguages[] = {
    {"auto", "Detect automatically"},
    {"nl", "Nederlands"},
    {"en", "English"},
    {"de", "Deutsch"},
    {"fr", "Français"},
    {"es", "Español"},
    {"it", "Italiano"},
    {"pt", "Português"},
    {"pl", "Polski"},
    {"sv", "Svenska"},
    {"da", "Dansk"},
    {"nb", "Norsk"},
    {"fi", "Suomi"},
    {"tr", "Türkçe"},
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

}  // namespace vocira_core::languages
