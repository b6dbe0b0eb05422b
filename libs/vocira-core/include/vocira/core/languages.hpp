// The dictation languages the system offers, with the name each shows in its
// own language. "auto" means automatic detection: engines get no language.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace vocira_core::languages {

struct LanguageOption {
  std::string_view code;
  std::string_view name;
};

// All rows, "auto" first, in the order the interface lists them.
std::span<const LanguageOption> all();

// The row whose code equals `code` trimmed and lower-cased; no prefixes,
// region suffixes or names match.
std::optional<LanguageOption> find(std::string_view code);

}  // namespace vocira_core::languages
