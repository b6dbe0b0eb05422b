// Free helpers of the meeting text algebra. The member operations of
// `Meeting` (paragraphs, display names, export, notes) build on these.
//
// A speaker token is "{{speaker:" + label + "}}". Notes and generated titles
// are stored with tokens in place of speaker names and rendered with the
// current display names, so a later rename also shows in earlier notes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vocira/core/meeting.hpp"

namespace vocira_core::meeting {

// For each segment, the label with the largest summed overlap among the
// turns, or none when no turn overlaps it. Ties go to the speaker whose first
// turn comes earliest in `turns`.
std::vector<std::optional<std::string>> assign_speakers(std::span<const TimedSegment> segments,
                                                        std::span<const SpeakerTurn> turns);

// Replaces "Speaker N" (one or more spaces, 1 <= N <= labels.size(), not
// preceded by a letter, digit or '_') by the token of the N-th label.
std::string tokenize_speakers(std::span<const std::string> labels, std::string_view text);

// "Meeting YYYY-MM-DD" of the UTC day of `unix_ms`; the year is unpadded and
// may be far in the future for a huge value.
std::string default_title(std::uint64_t unix_ms);

// "mm:ss" below one hour, "h:mm:ss" from one hour on; milliseconds dropped.
std::string format_timestamp(std::uint64_t ms);

}  // namespace vocira_core::meeting
