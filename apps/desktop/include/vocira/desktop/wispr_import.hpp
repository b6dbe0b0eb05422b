// Importing the custom dictionary of the Wispr Flow application: its SQLite
// database is read read-only and the words the vocabulary lacks are
// appended to it.
#pragma once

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

// The words, in order, whose lower-case form no vocabulary entry has.
std::vector<std::string> new_words(const std::vector<std::string>& words, const std::vector<std::string>& vocabulary);

}  // namespace vocira_desktop_lib::wispr_import

namespace vocira_desktop_lib::commands {

Reply wispr_import_status(const Services& services);
Reply import_wispr_dictionary(const Services& services);
Reply dismiss_wispr_dictionary(const Services& services);

}  // namespace vocira_desktop_lib::commands
