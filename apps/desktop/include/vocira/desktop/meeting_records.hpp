// The meeting records that cross to the interface: the list item, the
// speaker entry and the view of one meeting. Built by the meeting commands;
// only their JSON forms live here. Keys in declaration order, null for absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vocira/core/meeting.hpp"

namespace vocira_desktop_lib::meeting {

using Json = nlohmann::ordered_json;

// One row of the meetings list (not to be confused with the notes record,
// vocira_core::meeting::MeetingSummary).
struct MeetingSummary {
  std::uint64_t id = 0;
  std::string title;
  vocira_core::meeting::TitleSource title_source = vocira_core::meeting::TitleSource::Default;
  std::uint64_t started_ms = 0;
  std::uint64_t duration_ms = 0;
  vocira_core::meeting::MeetingStatus status = vocira_core::meeting::MeetingStatus::Recording;
  std::optional<std::string> error;
  std::uint64_t speakers = 0;  // distinct speakers
  std::uint64_t words = 0;
  bool has_audio = false;
  vocira_core::meeting::DiarizationState diarization;
  vocira_core::meeting::SummaryState summary;
};

struct MeetingSpeaker {
  std::string speaker;  // the label
  std::string name;     // the display name
  bool named = false;   // the user named this speaker
};

struct MeetingView {
  vocira_core::meeting::Meeting meeting;
  MeetingSummary summary;
  std::vector<vocira_core::meeting::Paragraph> paragraphs;
  std::vector<MeetingSpeaker> speakers;
  std::optional<std::string> notes;  // Markdown with display names
  bool notes_stale = false;
};

// "done", "unavailable" or {"failed": message}.
Json to_json(const vocira_core::meeting::DiarizationState& state);
// "unavailable", {"failed": message} or {"done": notes}.
Json to_json(const vocira_core::meeting::SummaryState& state);
// The meeting record as in its file, compact on the wire; an audio path that
// is not UTF-8 is written with replacement characters.
Json to_json(const vocira_core::meeting::Meeting& meeting);
Json to_json(const vocira_core::meeting::Paragraph& paragraph);
Json to_json(const MeetingSummary& summary);
Json to_json(const MeetingSpeaker& speaker);
Json to_json(const MeetingView& view);

}  // namespace vocira_desktop_lib::meeting
