// The dictation languages the system offers, with the name each shows in its
// own language. "auto" means automatic detection: engines get no language.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vocira_core::languages {

struct LanguageOption {
  std::string_view code;
  std::string_view name;
  // The code the speech model knows the language by ("no" for "nb").
  std::string_view model_code;
};

// All rows, "auto" first, in the order the interface lists them.
std::span<const LanguageOption> all();

// The row whose code equals `code` trimmed and lower-cased; no prefixes,
// region suffixes or names match.
std::optional<LanguageOption> find(std::string_view code);

// The language to hand the speech model for a language setting: none for
// "auto" or a blank setting, the row's model code for a code of the table,
// otherwise the setting trimmed and lower-cased.
std::optional<std::string> speech_model_code(std::string_view setting);

}  // namespace vocira_core::languages
