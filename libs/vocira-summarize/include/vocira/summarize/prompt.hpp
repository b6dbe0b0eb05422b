// What the summariser says to the language model and how it reads the
// answer. Pure text functions: no state, no failures.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vocira/core/meeting.hpp"

namespace vocira_summarize::prompt {

// Instructions for notes on a whole meeting.
extern const std::string_view NOTES_PROMPT;
// Instructions for notes on one part of a long meeting.
extern const std::string_view PART_PROMPT;
// Addendum to NOTES_PROMPT for merging the notes of the parts.
extern const std::string_view MERGE_PROMPT;

// "\n\nThe meeting was held in <name>. Write the notes in that language."
// for a language code, or "" when there is none (or it is blank).
std::string language_line(const std::optional<std::string>& code);

// "[first–last]" from the first and last lines that start with a
// bracketed time stamp, or "" when no line has one.
std::string range_of(std::span<const std::string_view> lines);

struct PartNotes {
  std::string range;  // may be empty
  std::string notes;  // after strip_control_text
};

// The user text of the merge pass: each part's notes under "# <range>".
std::string join_part_notes(std::span<const PartNotes> parts);

// The text without thought channels and chat markers, trimmed.
std::string strip_control_text(std::string_view text);

// The notes as markdown with the "# " title line taken out as the title.
// chunks is 1; the summariser sets it to the number of parts.
vocira_core::meeting::GeneratedSummary split_document(std::string_view text);

}  // namespace vocira_summarize::prompt
