/*
 * Turns the desktop app's records into the JSON objects sent out of it, one to_json overload per
 * type. The functions hold no state and build a fresh value on each call, so they can run in any
 * order. Larger records are put together from the smaller overloads and from a few helpers that
 * deal with missing values, floating-point numbers and text that may not be UTF-8. An absent
 * optional goes out as an explicit null, so a record keeps the same keys whatever its content; the
 * one exception is the "pasted" key of a history item. The key strings are a contract with whoever
 * reads the JSON, so renaming one here breaks that reader.
 */
#include "vocira/desktop/records.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "vocira/core/unicode.hpp"

namespace vocira_desktop_lib::records {
namespace {

// An empty optional becomes JSON null instead of a left-out key, so a reader can tell "no value"
// from a key it doesn't know.
template <typename T>
Json optional_value(const std::optional<T>& value) {
  // Both branches are spelled as Json because the two sides of a conditional need a common type.
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// Numbers from a float go through here, since a plain widening to double would show the float's
// rounding error in the output.
Json f32(float value) {
  // JSON has no spelling for NaN or the infinities, so they go out as null.
  if (!std::isfinite(value)) return nullptr;
  // The shortest text of the float, read as a double, prints back as that
  // same text, so 0.1f goes out as 0.1 rather than 0.10000000149011612.
  char buffer[32];
  // Without a precision, to_chars writes the shortest text that reads back as the same float. That
  // text is far shorter than 32 characters, which leaves room for the terminator below; to_chars
  // doesn't write one, and strtod needs it to know where to stop.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // If the text could not be written, the plain widened value is sent: less tidy, but the same
  // number.
  if (ec != std::errc()) return static_cast<double>(value);
  *end = '\0';
  return std::strtod(buffer, nullptr);
}

// A double needs no detour through text, only the same null for values JSON can't hold.
Json f64(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// File paths on Linux are plain bytes and need not be UTF-8, while JSON text must be. The result
// is meant for display: a path that had to be altered no longer names the same file.
Json lossy_text(std::string_view text) { return vocira_core::unicode::to_valid_utf8(text); }

Json to_json(Phase phase) { return std::string(phase_name(phase)); }

// The stats are a nested object or null as a whole, never an object with empty fields, so a reader
// needs to test only "stats" itself.
Json to_json(const StateEvent& event) {
  Json out = Json::object();
  out["phase"] = to_json(event.phase);
  out["message"] = optional_value(event.message);
  out["text"] = optional_value(event.text);
  if (event.stats) {
    Json stats = Json::object();
    stats["words"] = event.stats->words;
    stats["audioMs"] = event.stats->audio_ms;
    out["stats"] = std::move(stats);
  } else {
    out["stats"] = nullptr;
  }
  return out;
}

// Both "error" and "cancelled" are sent with each report, whatever "done" says, so the reader has
// to look at all three to tell how a download ended.
Json to_json(const ModelProgress& progress) {
  Json out = Json::object();
  out["model"] = progress.model;
  out["downloaded"] = progress.downloaded;
  out["total"] = progress.total;
  out["done"] = progress.done;
  out["error"] = optional_value(progress.error);
  out["cancelled"] = progress.cancelled;
  return out;
}

// The switch has no default, so a compiler can warn when a new stage has no name here.
Json to_json(MeetingStage stage) {
  switch (stage) {
    case MeetingStage::Recording: return "recording";
    case MeetingStage::Transcribing: return "transcribing";
    case MeetingStage::Diarizing: return "diarizing";
    case MeetingStage::Summarizing: return "summarizing";
  }
  // Reached only by a value outside the enumerators above; it goes out as null, just as a missing
  // stage does.
  return nullptr;
}

// When no stage is set, "stage" is null while the other fields are still sent with whatever the
// state holds. The level is a float and so takes the f32 route.
Json to_json(const MeetingState& state) {
  Json out = Json::object();
  out["id"] = optional_value(state.id);
  out["stage"] = state.stage ? to_json(*state.stage) : Json(nullptr);
  out["elapsedMs"] = state.elapsed_ms;
  out["level"] = f32(state.level);
  out["percent"] = state.percent;
  out["diarizerAvailable"] = state.diarizer_available;
  out["summarizerAvailable"] = state.summarizer_available;
  return out;
}

Json to_json(const Account& account) {
  Json out = Json::object();
  out["email"] = account.email;
  return out;
}

// Lets callers pass an optional account directly; no account becomes null rather than an empty
// object.
Json to_json(const std::optional<Account>& account) { return account ? to_json(*account) : Json(nullptr); }

Json to_json(const SignInStart& start) {
  Json out = Json::object();
  out["userCode"] = start.user_code;
  out["verificationUrl"] = start.verification_url;
  out["expiresIn"] = start.expires_in;
  out["interval"] = start.interval;
  return out;
}

// The status picks its word by number, so kStatus must keep the order of the enumerators: a status
// with value 2 goes out as "expired". A new enumerator needs a new entry at its own position, or
// the lookup reads the wrong word or runs past the table.
Json to_json(const SignInPoll& poll) {
  static constexpr const char* kStatus[] = {"pending", "denied", "expired", "done"};
  Json out = Json::object();
  out["status"] = kStatus[static_cast<int>(poll.status)];
  out["account"] = to_json(poll.account);
  return out;
}

// Only the two folders pass through lossy_text, as they come from the file system; the other
// strings are copied unchanged.
Json to_json(const AppInfo& info) {
  Json out = Json::object();
  out["version"] = info.version;
  out["platform"] = info.platform;
  out["dataDir"] = lossy_text(info.data_dir);
  out["modelsDir"] = lossy_text(info.models_dir);
  out["portalUrl"] = info.portal_url;
  out["apiBase"] = info.api_base;
  out["defaultApiBase"] = info.default_api_base;
  out["apiBaseFromEnv"] = info.api_base_from_env;
  out["devBuild"] = info.dev_build;
  out["cloudEnabled"] = info.cloud_enabled;
  out["meetingsEnabled"] = info.meetings_enabled;
  out["summariesSupported"] = info.summaries_supported;
  return out;
}

// The time of the last check is a double and takes the f64 route, so both a missing time and a
// non-finite one end up as null.
Json to_json(const UpdateStatus& status) {
  Json out = Json::object();
  out["supported"] = status.supported;
  out["automatic"] = status.automatic;
  out["lastCheckedAt"] = status.last_checked_at ? f64(*status.last_checked_at) : Json(nullptr);
  return out;
}

Json to_json(MicrophoneAccess access) {
  switch (access) {
    case MicrophoneAccess::Granted: return "granted";
    case MicrophoneAccess::Denied: return "denied";
    case MicrophoneAccess::NotDetermined: return "not-determined";
    case MicrophoneAccess::Unknown: return "unknown";
  }
  // Covers a value outside the enumerators, which is reported like Unknown instead of as null.
  return "unknown";
}

Json to_json(const Permissions& permissions) {
  Json out = Json::object();
  out["microphone"] = to_json(permissions.microphone);
  out["accessibility"] = permissions.accessibility;
  out["accessibilityRequired"] = permissions.accessibility_required;
  out["session"] = permissions.session;
  out["desktop"] = permissions.desktop;
  out["shortcutPath"] = permissions.shortcut_path;
  out["shortcutBinding"] = permissions.shortcut_binding;
  out["shortcutTrigger"] = permissions.shortcut_trigger;
  out["pastePath"] = permissions.paste_path;
  out["swayBinding"] = permissions.sway_binding ? Json(*permissions.sway_binding) : Json(nullptr);
  out["toggleCommand"] = permissions.toggle_command;
  return out;
}

Json to_json(const SpeechModelInfo& info) {
  Json out = Json::object();
  out["id"] = info.id;
  out["label"] = info.label;
  out["description"] = info.description;
  out["sizeBytes"] = info.size_bytes;
  out["recommended"] = info.recommended;
  out["downloaded"] = info.downloaded;
  out["downloading"] = info.downloading;
  return out;
}

Json to_json(const SpeakerModelStatus& status) {
  Json out = Json::object();
  out["helperInstalled"] = status.helper_installed;
  out["installed"] = status.installed;
  out["downloading"] = status.downloading;
  // The size is a constant of the type, so it is the same whether or not the model is installed.
  out["sizeBytes"] = SpeakerModelStatus::kSizeBytes;
  return out;
}

// The message for unsupported machines is sent even when "supported" is true, so the reader must
// check that flag before showing it.
Json to_json(const SummaryModelStatus& status) {
  Json out = Json::object();
  out["supported"] = status.supported;
  out["unsupportedMessage"] = kSummaryUnsupportedMessage;
  out["installed"] = status.installed;
  out["downloading"] = status.downloading;
  out["error"] = optional_value(status.error);
  out["sizeBytes"] = kSummaryModelSizeBytes;
  out["label"] = kSummaryModelLabel;
  return out;
}

Json to_json(const StorageRow& row) {
  Json out = Json::object();
  out["id"] = row.id;
  out["group"] = row.group;
  out["label"] = row.label;
  out["sizeBytes"] = row.size_bytes;
  out["installed"] = row.installed;
  out["downloading"] = row.downloading;
  out["inUse"] = row.in_use;
  out["loaded"] = row.loaded;
  out["removeBlocked"] = optional_value(row.remove_blocked);
  out["partialBytes"] = row.partial_bytes;
  return out;
}

// The total is taken from the report as it stands, not added up from the rows here.
Json to_json(const StorageReport& report) {
  Json out = Json::object();
  out["rows"] = to_json_array(report.rows);
  out["totalBytes"] = report.total_bytes;
  return out;
}

Json to_json(const WisprImportStatus& status) {
  Json out = Json::object();
  out["available"] = status.available;
  out["dismissed"] = status.dismissed;
  out["count"] = status.count;
  return out;
}

Json to_json(const LanguageOption& option) {
  Json out = Json::object();
  out["code"] = option.code;
  out["label"] = option.label;
  return out;
}

// As with the sign-in status, kReason is indexed by the enumerator's value, so both must keep the
// same order: value 0 gives "airpods" and value 3 gives "connected".
Json to_json(const DeviceChange& change) {
  static constexpr const char* kReason[] = {"airpods", "unavailable", "restored", "connected"};
  Json out = Json::object();
  out["device"] = change.device;
  out["reason"] = kReason[static_cast<int>(change.reason)];
  return out;
}

Json to_json(const vocira_core::history::HistoryItem& item) {
  Json out = Json::object();
  out["id"] = item.id;
  out["timestampMs"] = item.timestamp_ms;
  out["text"] = item.text;
  out["rawText"] = item.raw_text;
  out["appName"] = optional_value(item.app_name);
  out["engine"] = item.engine;
  out["audioMs"] = item.audio_ms;
  out["processingMs"] = item.processing_ms;
  // The key appears only when the text was not pasted; a reader must take a missing "pasted" as
  // true.
  if (!item.pasted) out["pasted"] = false;
  return out;
}

Json to_json(const vocira_core::history::ActivityEntry& entry) {
  Json out = Json::object();
  out["timestampMs"] = entry.timestamp_ms;
  out["words"] = entry.words;
  out["audioMs"] = entry.audio_ms;
  return out;
}

}  // namespace vocira_desktop_lib::records
