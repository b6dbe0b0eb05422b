// Importing the custom dictionary of the Wispr Flow application: its SQLite
// database is read read-only and the words the vocabulary lacks are
// appended to it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vocira/core/result.hpp"
#include "vocira/desktop/dispatcher.hpp"

namespace vocira_desktop_lib::wispr_import {

// "<home>/Library/Application Support/Wispr Flow/flow.sqlite" when something
// is there; none without a home folder or a file.
std::optional<std::filesystem::path> dictionary_path();

// The user's own words: trimmed, not empty, unique when lower-cased (the
// first spelling wins), sorted by their UTF-8 bytes. Waits up to 5 s for a
// writer's lock. Any database error fails the whole read with its text.
vocira_core::Result<std::vector<std::string>> read_words(const std::filesystem::path& database);

// What one import takes at most: a longer word, or one beyond the count, is
// left out (and the user told), so no import can make the settings too large
// to read back.
inline constexpr std::size_t kMaxWordChars = 100;
inline constexpr std::size_t kMaxImportedWords = 1000;

struct Capped {
  std::vector<std::string> words;  // in their order
  std::size_t left_out = 0;
};

// The words within both limits, the first kMaxImportedWords of them.
Capped cap_words(std::vector<std::string> words);

// The message for `left_out` words left out by cap_words.
std::string left_out_text(std::size_t left_out);

// The words, in order, whose lower-case form no vocabulary entry has.
std::vector<std::string> new_words(const std::vector<std::string>& words, const std::vector<std::string>& vocabulary);

}  // namespace vocira_desktop_lib::wispr_import

namespace vocira_desktop_lib::commands {

Reply wispr_import_status(const Services& services);
Reply import_wispr_dictionary(const Services& services);
Reply dismiss_wispr_dictionary(const Services& services);

}  // namespace vocira_desktop_lib::commands
