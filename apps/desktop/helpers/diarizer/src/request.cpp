/*
 * Turns request text into a Request and decides whether it may run, in three steps meant to be
 * called in order. parse_request checks size, JSON syntax, key names and value types;
 * validate_request checks ranges and combinations without touching the disk; check_request_paths
 * then asks the file system. Each step returns the first fault it finds, so the order of the
 * checks decides which message the caller sees.
 */
#include "vocira/diarizer/request.hpp"

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace vocira_diarizer {
namespace {

using vocira_core::Err;
using nlohmann::json;

// Must match the keys read in parse_request: a key missing here is refused as unknown before its
// reader runs.
constexpr std::array<std::string_view, 12> kKeys = {
    "audioPath",      "sampleRate",       "minSpeakers",    "maxSpeakers",
    "modelDir",       "clusterThreshold", "minClusterSize", "fixedSpeakers",
    "minActiveRatio", "exclusiveReconciliation", "clipStartSeconds", "clipEndSeconds"};

HelperError parse_error() { return HelperError::bad_request("could not parse the request"); }
HelperError unknown_option() { return HelperError::bad_request("unknown request option"); }

// Each reader leaves `out` empty for an absent or null key and fails on a
// value of the wrong kind.
bool read_string(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  // Unlike the other readers, this one also fails on an absent or null key, which makes audioPath
  // and modelDir required.
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_integer(const json& object, const char* key, std::optional<std::int64_t>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  // is_number_integer is true for unsigned values too, so the second test leaves just the signed
  // ones, which is how the parser stores negative numbers.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    out = it->get<std::int64_t>();
    return true;
  }
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    // Values above the signed maximum would not fit in the int64 result.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(value);
    return true;
  }
  if (it->is_number_float()) {
    // A whole number written with a point or an exponent still decodes; a
    // fraction or a value beyond 64 bits does not.
    double value = it->get<double>();
    // The bounds are -2^63, which a double holds exactly and which is accepted, and 2^63, which is
    // one too large and so is refused with >=. 2.0 decodes to 2, and 2.5 fails because truncation
    // changes it.
    if (!std::isfinite(value) || std::trunc(value) != value || value < -9.2233720368547758e18 ||
        value >= 9.2233720368547758e18) {
      return false;
    }
    out = static_cast<std::int64_t>(value);
    return true;
  }
  return false;
}

bool read_double(const json& object, const char* key, std::optional<double>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  // Integers count as numbers here, so a clip start written as 2 is read as 2.0.
  if (!it->is_number()) return false;
  out = it->get<double>();
  return true;
}

bool read_float(const json& object, const char* key, std::optional<float>& out) {
  std::optional<double> wide;
  if (!read_double(object, key, wide)) return false;
  if (wide) {
    // Tested before narrowing, because converting a double outside the float range is undefined;
    // 1e300 is refused here.
    if (std::fabs(*wide) > static_cast<double>(std::numeric_limits<float>::max())) return false;
    out = static_cast<float>(*wide);
  }
  return true;
}

bool read_bool(const json& object, const char* key, std::optional<bool>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool in_speaker_range(const std::optional<std::int64_t>& count) {
  // An absent count passes; whether counts may be left out or combined is decided in
  // validate_request.
  return !count || (*count >= 1 && *count <= 32);
}

}  // namespace

vocira_core::Result<Request, HelperError> parse_request(std::string_view text) {
  if (text.size() > kMaxRequestBytes) return Err(parse_error());
  // Without exceptions a syntax error comes back as a discarded value, and so does text that is
  // not valid UTF-8.
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Err(parse_error());
  // Valid JSON that is not an object, such as 42, is reported as an unknown option, not as a parse
  // error.
  if (!value.is_object()) return Err(unknown_option());
  // Key names are checked before any value is read, so an unknown key wins over a value of the
  // wrong type.
  for (const auto& item : value.items()) {
    bool known = false;
    for (auto key : kKeys) known = known || item.key() == key;
    if (!known) return Err(unknown_option());
  }

  Request request;
  // The chain stops at the first reader that fails; whichever it is, the message is the same.
  bool ok = read_string(value, "audioPath", request.audio_path) &&
            read_integer(value, "sampleRate", request.sample_rate) &&
            read_integer(value, "minSpeakers", request.min_speakers) &&
            read_integer(value, "maxSpeakers", request.max_speakers) &&
            read_string(value, "modelDir", request.model_dir) &&
            read_float(value, "clusterThreshold", request.cluster_threshold) &&
            read_integer(value, "minClusterSize", request.min_cluster_size) &&
            read_integer(value, "fixedSpeakers", request.fixed_speakers) &&
            read_float(value, "minActiveRatio", request.min_active_ratio) &&
            read_bool(value, "exclusiveReconciliation", request.exclusive_reconciliation) &&
            read_double(value, "clipStartSeconds", request.clip_start_seconds) &&
            read_double(value, "clipEndSeconds", request.clip_end_seconds);
  if (!ok) return Err(parse_error());
  return request;
}

vocira_core::Result<void, HelperError> validate_request(const Request& r) {
  auto bad = [](const char* reason) { return Err(HelperError::bad_request(reason)); };
  if (r.sample_rate && *r.sample_rate != 16000) {
    return bad("sampleRate must be 16000 (output analysis rate)");
  }
  // Comes before the test for unequal bounds, so 2 and 40 are reported as out of range, not as an
  // unsupported range.
  if (!in_speaker_range(r.fixed_speakers) || !in_speaker_range(r.min_speakers) ||
      !in_speaker_range(r.max_speakers)) {
    return bad("speaker count must be in 1...32");
  }
  // Both bounds must be present or both absent, and equal when present: 3 and 3 pass, 2 and 4
  // fail, and so does a maximum alone.
  if (r.min_speakers.has_value() != r.max_speakers.has_value() ||
      (r.min_speakers && *r.min_speakers != *r.max_speakers)) {
    return bad("speaker ranges are unsupported; supply fixedSpeakers or equal bounds");
  }
  if (r.min_speakers && r.fixed_speakers && *r.fixed_speakers != *r.min_speakers) {
    return bad("fixedSpeakers conflicts with speaker bounds");
  }
  if (r.min_cluster_size && *r.min_cluster_size < 1) return bad("minClusterSize must be positive");
  // A size of 1 is still accepted together with a speaker count.
  if (r.min_cluster_size && *r.min_cluster_size > 1 && (r.fixed_speakers || r.min_speakers)) {
    return bad("minClusterSize > 1 conflicts with fixed speaker count");
  }
  // NaN compares false with everything and would pass the < 0 test, so finiteness is tested
  // separately.
  if (r.cluster_threshold && (!std::isfinite(*r.cluster_threshold) || *r.cluster_threshold < 0)) {
    return bad("clusterThreshold must be finite and nonnegative");
  }
  if (r.min_active_ratio &&
      (!std::isfinite(*r.min_active_ratio) || *r.min_active_ratio < 0 || *r.min_active_ratio >= 1)) {
    return bad("minActiveRatio must be in [0, 1)");
  }
  if (r.clip_start_seconds && (!std::isfinite(*r.clip_start_seconds) || *r.clip_start_seconds < 0)) {
    return bad("clip start must be finite and nonnegative");
  }
  if (r.clip_end_seconds) {
    double start = r.clip_start_seconds.value_or(0.0);
    // Equal bounds are refused. Without a start the end must be above 0. Whether the clip fits the
    // recording is checked in label, once the length is known.
    if (!std::isfinite(*r.clip_end_seconds) || !(*r.clip_end_seconds > start)) {
      return bad("clip end must be finite and after start");
    }
  }
  return {};
}

vocira_core::Result<void, HelperError> check_request_paths(const Request& r) {
  auto bad = [](const char* reason) { return Err(HelperError::bad_request(reason)); };
  if (r.audio_path.empty() || r.audio_path.front() != '/') return bad("audioPath must be absolute");
  if (r.model_dir.empty() || r.model_dir.front() != '/') return bad("modelDir must be absolute");
  // A path with a NUL byte names nothing: the system would see a shorter one.
  auto has_nul = [](const std::string& path) { return path.find('\0') != std::string::npos; };
  struct stat info {};
  // The order of the tests matters: info is meaningful only after stat has succeeded. A directory
  // given as audio gets the same message as a missing file.
  if (has_nul(r.audio_path) || ::stat(r.audio_path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
    return bad("audioPath does not exist");
  }
  if (has_nul(r.model_dir) || ::stat(r.model_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return bad("modelDir does not exist");
  }
  return {};
}

}  // namespace vocira_diarizer
