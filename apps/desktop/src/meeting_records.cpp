/*
 * Turns meeting records into JSON values for the interface. The larger records are assembled from
 * the smaller ones: a view holds the full meeting, its list item, its paragraphs and its speakers,
 * each converted by its own overload. Missing optional values come out as null, and states come
 * out either as a bare string or as an object with one key. The functions share no state and only
 * read their arguments.
 */
#include "vocira/desktop/meeting_records.hpp"

#include "vocira/core/unicode.hpp"

namespace vocira_desktop_lib::meeting {

namespace core = vocira_core::meeting;

namespace {

// An empty optional becomes an explicit null, so the key stays present in the object that holds
// it.
template <typename T>
Json optional_value(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json one_key(const char* key, Json value) {
  Json out = Json::object();
  out[key] = std::move(value);
  return out;
}

Json notes_json(const core::MeetingSummary& notes) {
  Json out = Json::object();
  out["markdown"] = notes.markdown;
  out["model"] = notes.model;
  out["generatedMs"] = notes.generated_ms;
  out["durationMs"] = notes.duration_ms;
  out["chunks"] = notes.chunks;
  out["transcriptFingerprint"] = notes.transcript_fingerprint;
  return out;
}

// Qualified calls: the core's own to_json(Meeting) is found by argument lookup.
template <typename T>
Json array_of(const std::vector<T>& items) {
  Json array = Json::array();
  for (const auto& item : items) array.push_back(meeting::to_json(item));
  return array;
}

}  // namespace

// Failed carries a message and becomes an object with the key "failed", while the other kinds are
// bare strings, so a reader has to accept both shapes.
Json to_json(const core::DiarizationState& state) {
  switch (state.kind) {
    case core::DiarizationState::Kind::Done: return "done";
    case core::DiarizationState::Kind::Unavailable: return "unavailable";
    case core::DiarizationState::Kind::Failed: return one_key("failed", state.message);
  }
  // Reached only when kind holds a value outside the listed cases; without it the function would
  // end without a return value.
  return "unavailable";
}

// Two kinds carry data here: Done wraps the whole notes object and Failed wraps its message.
Json to_json(const core::SummaryState& state) {
  switch (state.kind) {
    case core::SummaryState::Kind::Done: return one_key("done", notes_json(state.notes));
    case core::SummaryState::Kind::Unavailable: return "unavailable";
    case core::SummaryState::Kind::Failed: return one_key("failed", state.message);
  }
  return "unavailable";
}

Json to_json(const core::Meeting& meeting) {
  if (auto written = core::to_json(meeting)) return *written;
  // Only a path that is not UTF-8 stops the file writer; the wire takes it lossily.
  core::Meeting readable = meeting;
  // Only the local copy gets the converted path; the caller's meeting keeps the original bytes.
  // The dereference relies on a path being present, which holds as long as a path is the sole
  // cause of failure above.
  readable.audio_path = vocira_core::unicode::to_valid_utf8(meeting.audio_path->string());
  // A second failure yields null instead of an exception.
  return core::to_json(readable).value_or(Json(nullptr));
}

Json to_json(const core::Paragraph& paragraph) {
  Json out = Json::object();
  out["startMs"] = paragraph.start_ms;
  out["endMs"] = paragraph.end_ms;
  out["speaker"] = optional_value(paragraph.speaker);
  out["text"] = paragraph.text;
  return out;
}

Json to_json(const MeetingSummary& summary) {
  Json out = Json::object();
  out["id"] = summary.id;
  out["title"] = summary.title;
  out["titleSource"] = std::string(core::to_string(summary.title_source));
  out["startedMs"] = summary.started_ms;
  out["durationMs"] = summary.duration_ms;
  out["status"] = std::string(core::to_string(summary.status));
  out["error"] = optional_value(summary.error);
  out["speakers"] = summary.speakers;
  out["words"] = summary.words;
  out["hasAudio"] = summary.has_audio;
  out["diarization"] = meeting::to_json(summary.diarization);
  out["summary"] = meeting::to_json(summary.summary);
  return out;
}

Json to_json(const MeetingSpeaker& speaker) {
  Json out = Json::object();
  out["speaker"] = speaker.speaker;
  out["name"] = speaker.name;
  out["named"] = speaker.named;
  return out;
}

Json to_json(const MeetingView& view) {
  Json out = Json::object();
  out["meeting"] = meeting::to_json(view.meeting);
  out["summary"] = meeting::to_json(view.summary);
  out["paragraphs"] = array_of(view.paragraphs);
  out["speakers"] = array_of(view.speakers);
  out["notes"] = optional_value(view.notes);
  out["notesStale"] = view.notes_stale;
  return out;
}

}  // namespace vocira_desktop_lib::meeting
