// The meeting file: writer and strict reader.
#include <array>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "vocira/core/json.hpp"
#include "vocira/core/meeting.hpp"
#include "vocira/core/meeting_text.hpp"
#include "vocira/core/unicode.hpp"

namespace vocira_core::meeting {
namespace {

using json::Json;

// Read in both directions: to_string finds the text for a value and read_named the value for a
// text, so each name written can be read back. Changing a text here makes files that hold the old
// one unreadable.
constexpr std::array<std::pair<MeetingStatus, std::string_view>, 6> kStatusNames = {{
    {MeetingStatus::Recording, "recording"},
    {MeetingStatus::Transcribing, "transcribing"},
    {MeetingStatus::Diarizing, "diarizing"},
    {MeetingStatus::Summarizing, "summarizing"},
    {MeetingStatus::Done, "done"},
    {MeetingStatus::Failed, "failed"},
}};

constexpr std::array<std::pair<TitleSource, std::string_view>, 3> kTitleSourceNames = {{
    {TitleSource::Default, "default"},
    {TitleSource::Generated, "generated"},
    {TitleSource::User, "user"},
}};

// ---- writing ----

Json optional_text(const std::optional<std::string>& value) {
  // An absent value is written as an explicit null, so the key is in the file either way. An empty
  // string stays an empty string and is not turned into null.
  return value ? Json(*value) : Json(nullptr);
}

// The one-key form that single_entry takes apart again on reading.
Json failed_object(const std::string& message) {
  Json object = Json::object();
  object["failed"] = message;
  return object;
}

// Kinds without data become a bare string. Only a failure carries a message and so becomes an
// object; its case breaks out to the return at the end.
Json diarization_json(const DiarizationState& state) {
  switch (state.kind) {
    case DiarizationState::Kind::Done:
      return "done";
    case DiarizationState::Kind::Unavailable:
      return "unavailable";
    case DiarizationState::Kind::Failed:
      break;
  }
  return failed_object(state.message);
}

// Gives one of three shapes: "unavailable", {"failed": message} or {"done": notes}. read_summary
// and read_notes expect the same shapes and keys, so a change on one side needs the same change on
// the other.
Json summary_json(const SummaryState& state) {
  switch (state.kind) {
    case SummaryState::Kind::Unavailable:
      return "unavailable";
    case SummaryState::Kind::Failed:
      return failed_object(state.message);
    case SummaryState::Kind::Done:
      break;
  }
  const MeetingSummary& notes = state.notes;
  Json summary = Json::object();
  summary["markdown"] = notes.markdown;
  summary["model"] = notes.model;
  summary["generatedMs"] = notes.generated_ms;
  summary["durationMs"] = notes.duration_ms;
  summary["chunks"] = notes.chunks;
  // A 64-bit hash that may use all of its bits, so it has to stay an integer: a double holds only
  // 53 bits exactly and would change the value.
  summary["transcriptFingerprint"] = notes.transcript_fingerprint;
  Json done = Json::object();
  done["done"] = std::move(summary);
  return done;
}

// ---- reading ----

const Json* find(const Json& object, std::string_view key) {
  // nullptr means that the key is absent, while a key holding null gives a pointer to that null
  // value. Callers rely on the difference. The pointer leads into `object` and is good only while
  // that lives unchanged.
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

std::string field_error(std::string_view key, std::string_view problem) {
  return fmt::format("invalid value for \"{}\": {}", key, problem);
}

// A value without data: its name as a string, or a one-key object with that
// name and null.
std::optional<std::string> unit_variant_name(const Json& value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  // The size is checked before begin() is used, since an empty object has no first entry. Thus
  // {"done": null} reads the same as "done", while {"done": 1} has no name.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return value.begin().key();
  }
  return std::nullopt;
}

// The match is exact and case counts, so "Done" is an unknown variant. A value of the wrong shape,
// such as a number, gets the second error, which describes what was found.
template <typename T, std::size_t N>
Result<T> read_named(const Json& value, std::string_view key,
                     const std::array<std::pair<T, std::string_view>, N>& names) {
  if (const auto name = unit_variant_name(value)) {
    for (const auto& [variant, text] : names) {
      if (*name == text) {
        return variant;
      }
    }
    return Err(field_error(key, fmt::format("unknown variant \"{}\"", *name)));
  }
  return Err(field_error(key, "expected " + json::describe(value) + " to be a variant name"));
}

// The one key of an object with one key that carries data, such as
// {"failed": "message"}.
const Json* single_entry(const Json& value, std::string_view name) {
  // A second key means no match, so {"failed": "x", "done": null} is refused by the callers
  // instead of being read in part.
  if (value.is_object() && value.size() == 1 && value.begin().key() == name) {
    return &value.begin().value();
  }
  return nullptr;
}

Result<DiarizationState> read_diarization(const Json& value) {
  constexpr std::string_view key = "diarization";
  if (const Json* message = single_entry(value, "failed")) {
    auto text = json::as_string(*message);
    if (!text) return Err(field_error(key, text.error()));
    return DiarizationState::failed(std::move(*text));
  }
  const auto name = unit_variant_name(value);
  // Comparing an empty optional with a string gives false, so a value without a name falls through
  // to the error. So does a bare "failed", because a failure must come with its message.
  if (name == "done") return DiarizationState::done();
  if (name == "unavailable") return DiarizationState::unavailable();
  return Err(field_error(key, "expected \"done\", \"unavailable\" or {\"failed\": message}"));
}

// All six reads come before the first assignment, and the first one that fails returns its error.
// Notes are thus either complete or not returned at all.
Result<MeetingSummary> read_notes(const Json& value) {
  if (!value.is_object()) return Err(field_error("done", "expected an object, found " + json::describe(value)));
  MeetingSummary notes;
  auto markdown = json::required_string(value, "markdown");
  if (!markdown) return Err(markdown.error());
  auto model = json::required_string(value, "model");
  if (!model) return Err(model.error());
  auto generated_ms = json::required_u64(value, "generatedMs");
  if (!generated_ms) return Err(generated_ms.error());
  auto duration_ms = json::required_u64(value, "durationMs");
  if (!duration_ms) return Err(duration_ms.error());
  auto chunks = json::required_u32(value, "chunks");
  if (!chunks) return Err(chunks.error());
  auto fingerprint = json::required_u64(value, "transcriptFingerprint");
  if (!fingerprint) return Err(fingerprint.error());
  notes.markdown = std::move(*markdown);
  notes.model = std::move(*model);
  notes.generated_ms = *generated_ms;
  notes.duration_ms = *duration_ms;
  notes.chunks = *chunks;
  notes.transcript_fingerprint = *fingerprint;
  return notes;
}

Result<SummaryState> read_summary(const Json& value) {
  constexpr std::string_view key = "summary";
  if (const Json* message = single_entry(value, "failed")) {
    auto text = json::as_string(*message);
    if (!text) return Err(field_error(key, text.error()));
    return SummaryState::failed(std::move(*text));
  }
  // Here "done" has to carry the notes. The bare string "done", which is valid for the
  // diarization, matches none of the accepted forms and ends in the error below.
  if (const Json* notes = single_entry(value, "done")) {
    auto read = read_notes(*notes);
    if (!read) return Err(read.error());
    return SummaryState::done(std::move(*read));
  }
  if (unit_variant_name(value) == "unavailable") return SummaryState::unavailable();
  return Err(field_error(key, "expected \"unavailable\", {\"failed\": message} or {\"done\": notes}"));
}

// A list key that may be missing (empty) but not null.
Result<const Json*> optional_array(const Json& object, std::string_view key) {
  const Json* value = find(object, key);
  // The cast makes a successful Result that holds a null pointer. Callers therefore test the
  // Result first for an error and then the pointer for a missing list.
  if (value == nullptr) return static_cast<const Json*>(nullptr);
  if (!value->is_array()) return Err(field_error(key, "expected an array, found " + json::describe(*value)));
  return value;
}

// Times and the text field of a segment or a turn.
template <typename Record>
Result<Record> read_timed(const Json& value, std::string_view list_key, std::string_view text_key) {
  if (!value.is_object()) {
    return Err(field_error(list_key, "expected an object, found " + json::describe(value)));
  }
  auto start = json::required_u64(value, "startMs");
  if (!start) return Err(start.error());
  auto end = json::required_u64(value, "endMs");
  if (!end) return Err(end.error());
  auto text = json::required_string(value, text_key);
  if (!text) return Err(text.error());
  // The braces fill the record by position, so Record must begin with start, end and text in that
  // order. An end before the start is accepted here; assign_speakers and paragraphs guard their
  // own subtractions against it.
  return Record{*start, *end, std::move(*text)};
}

// One bad element fails the whole list. Skipping it would shift the segments after it against the
// "speakers" list, which is matched to them by position.
template <typename Record>
Result<std::vector<Record>> read_timed_list(const Json& object, std::string_view list_key,
                                            std::string_view text_key) {
  auto array = optional_array(object, list_key);
  if (!array) return Err(array.error());
  std::vector<Record> records;
  if (*array == nullptr) return records;
  records.reserve((*array)->size());
  for (const Json& item : **array) {
    auto record = read_timed<Record>(item, list_key, text_key);
    if (!record) return Err(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

// Entry i belongs to segment i, so a null is kept as an empty entry and not dropped. The length is
// not compared with the number of segments; paragraphs() treats a segment past the end of this
// list as having no speaker.
Result<std::vector<std::optional<std::string>>> read_speakers(const Json& object) {
  auto array = optional_array(object, "speakers");
  if (!array) return Err(array.error());
  std::vector<std::optional<std::string>> speakers;
  if (*array == nullptr) return speakers;
  speakers.reserve((*array)->size());
  for (const Json& item : **array) {
    if (item.is_null()) {
      speakers.emplace_back();
    } else if (item.is_string()) {
      speakers.emplace_back(item.get<std::string>());
    } else {
      return Err(field_error("speakers", "expected a string or null, found " + json::describe(item)));
    }
  }
  return speakers;
}

// A missing key gives no names, but null is refused, both for the whole object and for a single
// name. Labels are not checked against the speakers or turns of the meeting.
Result<std::map<std::string, std::string>> read_speaker_names(const Json& object) {
  std::map<std::string, std::string> names;
  const Json* value = find(object, "speakerNames");
  if (value == nullptr) return names;
  if (!value->is_object()) {
    return Err(field_error("speakerNames", "expected an object, found " + json::describe(*value)));
  }
  for (const auto& [label, name] : value->items()) {
    if (!name.is_string()) {
      return Err(field_error("speakerNames", "expected a string, found " + json::describe(name)));
    }
    names[label] = name.get<std::string>();
  }
  return names;
}

// The file's record before the title source is settled: older files have
// no "titleSource".
struct MeetingWire {
  Meeting meeting;
  // Empty when the key is missing or null; settle_title_source then derives the source from the
  // title and the start time.
  std::optional<TitleSource> title_source;
};

// Reads key by key and returns the first error, so a file is read in full or refused. Keys that
// are not asked for here are ignored, and are gone once the meeting is written again.
Result<MeetingWire> read_wire(const Json& object) {
  MeetingWire wire;
  Meeting& m = wire.meeting;

  auto id = json::required_u64(object, "id");
  if (!id) return Err(id.error());
  m.id = *id;
  auto title = json::required_string(object, "title");
  if (!title) return Err(title.error());
  m.title = std::move(*title);
  // Null counts as missing here. For "status" below, null is an error, since it gives no variant
  // name.
  if (const Json* source = find(object, "titleSource"); source != nullptr && !source->is_null()) {
    auto read = read_named(*source, "titleSource", kTitleSourceNames);
    if (!read) return Err(read.error());
    wire.title_source = *read;
  }
  auto started = json::required_u64(object, "startedMs");
  if (!started) return Err(started.error());
  m.started_ms = *started;
  auto duration = json::required_u64(object, "durationMs");
  if (!duration) return Err(duration.error());
  m.duration_ms = *duration;

  const Json* status = find(object, "status");
  if (status == nullptr) return Err("missing field \"status\"");
  auto status_value = read_named(*status, "status", kStatusNames);
  if (!status_value) return Err(status_value.error());
  m.status = *status_value;

  // Each pair joins a key to the address of its field, so three fields of one kind share the same
  // read. The loop copies the pair, but the pointer in it still leads into `m`.
  for (auto [key, field] : {std::pair{"error", &m.error}, std::pair{"transcriber", &m.transcriber},
                            std::pair{"diarizer", &m.diarizer}}) {
    auto text = json::optional_string_or_null(object, key);
    if (!text) return Err(text.error());
    *field = std::move(*text);
  }

  const Json* diarization = find(object, "diarization");
  if (diarization == nullptr) return Err("missing field \"diarization\"");
  auto diarization_state = read_diarization(*diarization);
  if (!diarization_state) return Err(diarization_state.error());
  m.diarization = std::move(*diarization_state);

  // A missing "summary" leaves the member at its default, whereas a missing "diarization" fails
  // the file. A "summary" that is null is refused too, as it is none of the accepted forms.
  if (const Json* summary = find(object, "summary")) {
    auto summary_state = read_summary(*summary);
    if (!summary_state) return Err(summary_state.error());
    m.summary = std::move(*summary_state);
  }

  // Segments and turns have the same shape in the file apart from the last key, which is "text"
  // for one and "speaker" for the other.
  auto segments = read_timed_list<TimedSegment>(object, "segments", "text");
  if (!segments) return Err(segments.error());
  m.segments = std::move(*segments);
  auto turns = read_timed_list<SpeakerTurn>(object, "turns", "speaker");
  if (!turns) return Err(turns.error());
  m.turns = std::move(*turns);
  auto speakers = read_speakers(object);
  if (!speakers) return Err(speakers.error());
  m.speakers = std::move(*speakers);
  auto names = read_speaker_names(object);
  if (!names) return Err(names.error());
  m.speaker_names = std::move(*names);

  auto audio = json::optional_string_or_null(object, "audioPath");
  if (!audio) return Err(audio.error());
  // The first star opens the Result, the second the optional inside it. The path is kept as the
  // file gives it; the store resolves it against its folder after this read.
  if (*audio) m.audio_path = std::filesystem::path(std::move(**audio));
  return wire;
}

// Files written before the title source existed: a blank title or the
// default title of the start time counts as default, anything else as the
// user's. "generated" is never derived.
Meeting settle_title_source(MeetingWire wire) {
  Meeting meeting = std::move(wire.meeting);
  // A source given in the file is taken as it is, even with a blank title. The outcome decides
  // whether apply_summary may replace the title later: Default allows it, User does not.
  if (wire.title_source) {
    meeting.title_source = *wire.title_source;
  } else if (unicode::trim(meeting.title).empty() || meeting.title == default_title(meeting.started_ms)) {
    meeting.title_source = TitleSource::Default;
  } else {
    meeting.title_source = TitleSource::User;
  }
  return meeting;
}

// ---- the one place a repeated key is allowed ----

// The strict reader refuses every repeated key. A meeting file allows one
// exception: a label repeated inside "speakerNames", where the later name
// wins. This walk tells that case apart from a real duplicate.
class SpeakerNameDuplicatesOnly : public nlohmann::json_sax<Json> {
 public:
  // Returning true lets the parse go on; returning false stops it and makes sax_parse return
  // false.
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  // JSON text has no binary values, so this is not reached when parsing a meeting file.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& key) override {
    // The parser reports keys only inside an object, so that object's frame is on top of the
    // stack.
    Frame& frame = frames_.back();
    const bool repeated = !frame.keys.insert(key).second;
    if (repeated && !frame.labels) return false;
    // Set anew at each key, so only the value right after "speakerNames" can see it. A size of 1
    // means the top-level object: a "speakerNames" deeper down gets no exception. In
    // {"speakerNames": {"A": "x", "A": "y"}} the second "A" passes, while {"id": 1, "id": 2} is
    // refused.
    frame.next_is_labels = frames_.size() == 1 && key == "speakerNames";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Limits how far the frame stack can grow. A document that opens a 513th level is refused, and
  // the strict reader's error then stands.
  static constexpr std::size_t kMaxDepth = 512;
  struct Frame {
    bool is_object;
    // True for the object of speaker names, the one place where a key may repeat.
    bool labels = false;
    // True from the key "speakerNames" until the value after it begins.
    bool next_is_labels = false;
    // Kept per object, so the same key in two different objects, such as "startMs" in each
    // segment, is no repeat.
    std::set<std::string> keys;
  };
  // A value uses up the mark left by its key. The outermost value has no frame around it, hence
  // the check for an empty stack.
  bool value() {
    if (!frames_.empty()) frames_.back().next_is_labels = false;
    return true;
  }
  bool open(bool is_object) {
    if (frames_.size() >= kMaxDepth) return false;
    // The parent's mark must be read before value() clears it and before push_back puts a new
    // frame on top. An array after "speakerNames" gets no exception, as is_object is false for it.
    const bool labels = is_object && !frames_.empty() && frames_.back().next_is_labels;
    value();
    frames_.push_back({is_object, labels, false, {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
  std::vector<Frame> frames_;
};

// parse_strict, except that labels repeated in "speakerNames" keep the later
// name instead of rejecting the file.
Result<Json> parse_meeting_json(std::string_view bytes) {
  auto strict = json::parse_strict(bytes);
  // Only the duplicate key error gets a second look; success and other errors are returned
  // unchanged. The rfind from position 0 is a test for a prefix, so the error text of parse_strict
  // has to keep beginning with "duplicate key".
  if (strict || strict.error().rfind("duplicate key", 0) != 0) return strict;
  SpeakerNameDuplicatesOnly check;
  // The two flags refuse text after the end of the document and refuse comments. When the walk
  // fails, the caller gets the strict reader's error.
  if (!Json::sax_parse(bytes, &check, Json::input_format_t::json, true, false)) return strict;
  // nlohmann's own parser keeps the later value of a repeated key.
  Json lenient = Json::parse(bytes, nullptr, false);
  // Exceptions are switched off in the call above, so a failed parse shows as a discarded value.
  if (lenient.is_discarded()) return strict;
  return lenient;
}

}  // namespace

std::string_view to_string(MeetingStatus status) {
  for (const auto& [value, name] : kStatusNames) {
    if (value == status) return name;
  }
  // Reached only by a value without a table entry, so a new status must be added to kStatusNames
  // or it is saved as "failed".
  return "failed";
}

std::string_view to_string(TitleSource source) {
  for (const auto& [value, name] : kTitleSourceNames) {
    if (value == source) return name;
  }
  // The fallback is the source that keeps apply_summary from replacing the title.
  return "user";
}

// The states in which work is still under way. The store's sweep turns a meeting left in one of
// them into a failed one, so a new intermediate status belongs here as well.
bool is_unfinished(MeetingStatus status) {
  return status == MeetingStatus::Recording || status == MeetingStatus::Transcribing ||
         status == MeetingStatus::Diarizing || status == MeetingStatus::Summarizing;
}

// The start time doubles as the id, and the store names the meeting's files by it, so two meetings
// must not be given the same millisecond. recovered_meeting passes an id taken from a file name,
// which then also sets the start time and the date in the title.
Meeting new_meeting(std::uint64_t now_ms) {
  Meeting meeting;
  meeting.id = now_ms;
  meeting.started_ms = now_ms;
  meeting.title = default_title(now_ms);
  return meeting;
}

// Writes each key even when there is nothing to tell, as null or as an empty list or object. The
// only failure is an audio path that is not UTF-8, and it is found before anything is built.
Result<nlohmann::ordered_json> to_json(const Meeting& meeting) {
  std::optional<std::string> audio_path;
  if (meeting.audio_path) {
    // A path can hold arbitrary bytes, but JSON text must be UTF-8, so such a path ends in an
    // error here and does not reach the dump.
    if (!unicode::is_valid_utf8(meeting.audio_path->native())) {
      return Err("path contains invalid UTF-8 characters");
    }
    audio_path = meeting.audio_path->native();
  }
  Json object = Json::object();
  object["id"] = meeting.id;
  object["title"] = meeting.title;
  object["titleSource"] = to_string(meeting.title_source);
  object["startedMs"] = meeting.started_ms;
  object["durationMs"] = meeting.duration_ms;
  object["status"] = to_string(meeting.status);
  object["error"] = optional_text(meeting.error);
  object["transcriber"] = optional_text(meeting.transcriber);
  object["diarizer"] = optional_text(meeting.diarizer);
  object["diarization"] = diarization_json(meeting.diarization);
  object["summary"] = summary_json(meeting.summary);
  Json segments = Json::array();
  for (const auto& segment : meeting.segments) {
    Json item = Json::object();
    item["startMs"] = segment.start_ms;
    item["endMs"] = segment.end_ms;
    item["text"] = segment.text;
    segments.push_back(std::move(item));
  }
  object["segments"] = std::move(segments);
  Json turns = Json::array();
  for (const auto& turn : meeting.turns) {
    Json item = Json::object();
    item["startMs"] = turn.start_ms;
    item["endMs"] = turn.end_ms;
    item["speaker"] = turn.speaker;
    turns.push_back(std::move(item));
  }
  object["turns"] = std::move(turns);
  Json speakers = Json::array();
  for (const auto& label : meeting.speakers) {
    // Segments without a speaker are written as null to keep the list in step with the segments.
    speakers.push_back(optional_text(label));
  }
  object["speakers"] = std::move(speakers);
  Json names = Json::object();
  for (const auto& [label, name] : meeting.speaker_names) {  // std::map: byte order
    names[label] = name;
  }
  object["speakerNames"] = std::move(names);
  object["audioPath"] = optional_text(audio_path);
  return object;
}

// Only makes the text. Shortening the audio path to a bare name and putting the bytes on disk are
// done by the store's save_locked.
Result<std::string> write_meeting_file(const Meeting& meeting) {
  auto object = to_json(meeting);
  if (!object) return Err(std::move(object.error()));
  return json::dump_pretty(*object);
}

// Parses, reads the fields, then settles the title source, and stops at the first failure. The
// title source comes last because deriving it needs both the title and the start time.
Result<Meeting> read_meeting_file(std::string_view bytes) {
  auto document = parse_meeting_json(bytes);
  if (!document) return Err(std::move(document.error()));
  // read_wire looks up keys, so an array or a bare value has to be refused before it.
  if (!document->is_object()) {
    return Err("expected a meeting object, found " + json::describe(*document));
  }
  auto wire = read_wire(*document);
  if (!wire) return Err(std::move(wire.error()));
  return settle_title_source(std::move(*wire));
}

}  // namespace vocira_core::meeting
