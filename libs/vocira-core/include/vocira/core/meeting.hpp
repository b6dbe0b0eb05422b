// The meeting record and its JSON file form.
//
// A meeting file is one pretty-printed JSON object with sixteen keys in a
// fixed order. The same field writers give the compact form that the
// interface receives. The text operations on a meeting (paragraphs, speaker
// names, export, notes) are declared here as members and implemented in
// meeting_text.cpp; their free helpers are in meeting_text.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vocira/core/result.hpp"

namespace vocira_core::meeting {

// One piece of transcript; times in ms from the first sample of the recording.
struct TimedSegment {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text;
  bool operator==(const TimedSegment&) const = default;
};

// One stretch of one speaker, as the speaker labeller returned it.
struct SpeakerTurn {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string speaker;
  bool operator==(const SpeakerTurn&) const = default;
};

// Stored notes. The markdown holds speaker tokens in place of names.
struct MeetingSummary {
  std::string markdown;
  std::string model;
  std::uint64_t generated_ms = 0;
  std::uint64_t duration_ms = 0;
  std::uint32_t chunks = 1;
  // Fingerprint of the transcript the notes were made from; a different
  // current fingerprint marks the notes as stale.
  std::uint64_t transcript_fingerprint = 0;
  bool operator==(const MeetingSummary&) const = default;
};

// Processing stage, in pipeline order. The first four are unfinished.
enum class MeetingStatus { Recording, Transcribing, Diarizing, Summarizing, Done, Failed };

enum class TitleSource { Default, Generated, User };

std::string_view to_string(MeetingStatus status);
std::string_view to_string(TitleSource source);
bool is_unfinished(MeetingStatus status);

// Outcome of speaker labelling: done, unavailable, or failed with a message.
struct DiarizationState {
  enum class Kind { Done, Unavailable, Failed };
  Kind kind = Kind::Unavailable;
  std::string message;  // set only when failed

  static DiarizationState done() { return {Kind::Done, {}}; }
  static DiarizationState unavailable() { return {Kind::Unavailable, {}}; }
  static DiarizationState failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  bool operator==(const DiarizationState&) const = default;
};

// The notes, or why there are none: done, unavailable, or failed.
struct SummaryState {
  enum class Kind { Done, Unavailable, Failed };
  Kind kind = Kind::Unavailable;
  MeetingSummary notes;  // meaningful only when done
  std::string message;   // set only when failed

  static SummaryState done(MeetingSummary notes) { return {Kind::Done, std::move(notes), {}}; }
  static SummaryState unavailable() { return {Kind::Unavailable, {}, {}}; }
  static SummaryState failed(std::string message) { return {Kind::Failed, {}, std::move(message)}; }
  bool operator==(const SummaryState&) const = default;
};

// The unit of display: consecutive segments of one speaker.
struct Paragraph {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::optional<std::string> speaker;
  std::string text;
  bool operator==(const Paragraph&) const = default;
};

// Notes as a summariser returns them, names in plain text.
struct GeneratedSummary {
  std::string markdown;
  std::optional<std::string> title;
  std::uint32_t chunks = 0;
};

struct Meeting {
  std::uint64_t id = 0;  // decimal form names the meeting's files
  std::string title;
  TitleSource title_source = TitleSource::Default;
  std::uint64_t started_ms = 0;   // wall clock, Unix ms
  std::uint64_t duration_ms = 0;  // 0 until the recording is closed
  MeetingStatus status = MeetingStatus::Recording;
  std::optional<std::string> error;
  std::optional<std::string> transcriber;
  std::optional<std::string> diarizer;
  DiarizationState diarization;
  SummaryState summary;
  std::vector<TimedSegment> segments;
  std::vector<SpeakerTurn> turns;
  // Entry i is the speaker label of segment i; a shorter list leaves the
  // remaining segments without a speaker.
  std::vector<std::optional<std::string>> speakers;
  std::map<std::string, std::string> speaker_names;  // label -> name, byte order
  std::optional<std::filesystem::path> audio_path;   // set while the WAV is kept

  bool operator==(const Meeting&) const = default;

  // Text algebra (meeting_text.cpp). None of these lock, log or fail.

  // Sets `speakers` from the turns by largest overlap, stores the turns and
  // marks diarization done.
  void apply_turns(std::vector<SpeakerTurn> new_turns);
  std::vector<Paragraph> paragraphs() const;
  // Trimmed non-empty segment texts joined with single spaces.
  std::string plain_text() const;
  // Labels by first appearance in `speakers`, then those only in `turns`.
  std::vector<std::string> speaker_order() const;
  // The user's trimmed name, else "Speaker N" by speaker order, else "Speaker".
  std::string display_name(std::string_view label) const;
  // Replaces each "{{speaker:LABEL}}" token by the display name of LABEL.
  std::string render_speakers(std::string_view text) const;
  // "[mm:ss] Speaker N: text\n" per paragraph; what the summariser reads.
  std::string neutral_transcript() const;
  // Stores generated notes (names turned into tokens) and, unless the user
  // set the title, the generated title.
  void apply_summary(const GeneratedSummary& generated, std::string model,
                     std::uint64_t generated_ms, std::uint64_t duration_ms);
  // FNV-1a over segment and turn times and texts.
  std::uint64_t transcript_fingerprint() const;
  // Title, notes and transcript as one plain text for the user.
  std::string export_text() const;
};

// A new meeting started at `now_ms`: id and start both equal to it, the
// default title, status recording, both states unavailable, nothing else.
Meeting new_meeting(std::uint64_t now_ms);

// The meeting's JSON object with all sixteen keys in file order. Fails only
// when the audio path is not valid UTF-8.
Result<nlohmann::ordered_json> to_json(const Meeting& meeting);

// The bytes of a meeting file: to_json pretty-printed with a two-space
// indent and no trailing line feed.
Result<std::string> write_meeting_file(const Meeting& meeting);

// Reads a meeting file's content. Any breach of the format rejects the whole
// file; the error describes the first breach. A file without "titleSource"
// gets one from its title (see the reader for the migration rule).
Result<Meeting> read_meeting_file(std::string_view bytes);

}  // namespace vocira_core::meeting
