/*
 * Translates between the helper's JSON lines and typed values. read_frame takes one output line,
 * tries it as a tagged frame and then as a bare list of segments, and returns nothing when neither
 * fits. build_request goes the other way and makes the single JSON object that is sent to the
 * helper. Nothing is kept between calls.
 */
#include "vocira/diarize/frames.hpp"

#include "vocira/core/json.hpp"
#include "vocira/core/unicode.hpp"

namespace vocira_diarize {
namespace {

namespace json = vocira_core::json;
using vocira_core::Err;

// Runs before read_segments so that an oversized reply becomes an error the user sees, not a
// copied list. Nothing is returned both when the limits hold and when there is no segment array;
// read_segments then decides about the latter.
std::optional<Frame> too_large(const json::Json& object) {
  auto it = object.find("segments");
  if (it == object.end() || !it->is_array()) return std::nullopt;
  if (it->size() > kMaxTurns) {
    return ErrorFrame{"the diarizer returned more than " + std::to_string(kMaxTurns) + " speaker turns"};
  }
  for (const auto& entry : *it) {
    auto speaker = entry.is_object() ? entry.find("speaker") : entry.end();
    if (speaker != entry.end() && speaker->is_string() &&
        speaker->get_ref<const std::string&>().size() > kMaxSpeakerLabelBytes) {
      return ErrorFrame{"the diarizer returned a speaker label longer than " + std::to_string(kMaxSpeakerLabelBytes) +
                        " bytes"};
    }
  }
  return std::nullopt;
}

std::optional<std::vector<SpeakerTurn>> read_segments(const json::Json& object) {
  auto it = object.find("segments");
  if (it == object.end() || !it->is_array()) return std::nullopt;
  std::vector<SpeakerTurn> turns;
  turns.reserve(it->size());
  for (const auto& entry : *it) {
    // One malformed entry refuses the whole list, so a caller does not get a result with turns
    // silently left out.
    if (!entry.is_object()) return std::nullopt;
    auto start = json::required_u64(entry, "startMs");
    auto end = json::required_u64(entry, "endMs");
    auto speaker = json::required_string(entry, "speaker");
    if (!start || !end || !speaker) return std::nullopt;
    turns.push_back({*start, *end, std::move(*speaker)});
  }
  return turns;
}

std::optional<Frame> read_tagged(const json::Json& object) {
  auto type = object.find("type");
  if (type == object.end() || !type->is_string()) return std::nullopt;
  const auto& tag = type->get_ref<const std::string&>();
  if (tag == "progress") {
    auto percent = object.find("percent");
    if (percent == object.end() || !percent->is_number_integer()) return std::nullopt;
    // Unsigned and signed integers are read separately so that neither a huge nor a negative
    // number wraps in the cast. A percent of 180 passes as 180, while 300 and -1 give no frame.
    if (percent->is_number_unsigned()) {
      auto value = percent->get<std::uint64_t>();
      if (value <= 255) return ProgressFrame{static_cast<std::uint8_t>(value)};
    } else if (auto value = percent->get<std::int64_t>(); value >= 0 && value <= 255) {
      return ProgressFrame{static_cast<std::uint8_t>(value)};
    }
    return std::nullopt;
  }
  if (tag == "result") {
    if (auto refused = too_large(object)) return refused;
    auto turns = read_segments(object);
    if (!turns) return std::nullopt;
    return ResultFrame{std::move(*turns)};
  }
  if (tag == "error") {
    auto message = object.find("message");
    if (message == object.end() || !message->is_string()) return std::nullopt;
    return ErrorFrame{message->get<std::string>()};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Frame> read_frame(std::string_view line) {
  std::string text = vocira_core::unicode::trim(line);
  if (text.empty()) return std::nullopt;
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // A tagged object that could not be read also goes on to the bare form, so an unknown type with
  // a valid segment list still counts as a result.
  if (auto frame = read_tagged(*parsed)) return frame;
  // A bare object with a list of segments is taken as a result.
  if (auto refused = too_large(*parsed)) return refused;
  if (auto turns = read_segments(*parsed)) return ResultFrame{std::move(*turns)};
  return std::nullopt;
}

vocira_core::Result<std::string> build_request(const std::filesystem::path& audio,
                                               const std::filesystem::path& model_dir,
                                               const vocira_core::meeting::DiarizeOptions& options) {
  const std::string& audio_text = audio.native();
  const std::string& model_text = model_dir.native();
  // Linux paths are plain bytes, but JSON text must be UTF-8, so other names are refused before
  // anything is built.
  if (!vocira_core::unicode::is_valid_utf8(audio_text) || !vocira_core::unicode::is_valid_utf8(model_text)) {
    return Err("path contains invalid UTF-8 characters");
  }
  // An unset bound is sent as null, so both speaker keys are present in the request whatever the
  // options hold.
  auto bound = [](const std::optional<std::uint32_t>& value) {
    return value ? json::Json(*value) : json::Json(nullptr);
  };
  json::Json request = json::Json::object();
  request["audioPath"] = audio_text;
  request["sampleRate"] = 16000;
  request["minSpeakers"] = bound(options.min_speakers);
  request["maxSpeakers"] = bound(options.max_speakers);
  request["modelDir"] = model_text;
  // The text carries no line feed at its end; the caller has to write one after it.
  return json::dump_compact(request);
}

}  // namespace vocira_diarize
