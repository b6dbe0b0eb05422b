// Records that cross to the interface, and their JSON forms.
//
// Every key is always written, in the order declared here; an absent value is
// null. Writers never fail. Records that are also files of the core (settings,
// history, activity, meetings) keep the core's own writers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vocira/core/activity.hpp"
#include "vocira/core/history.hpp"
#include "vocira/desktop/phase.hpp"

namespace vocira_desktop_lib::records {

using Json = nlohmann::ordered_json;

// A single-precision value as the shortest decimal that reads back to the
// same float; null when not finite.
Json f32(float value);
// A double-precision value, shortest form; null when not finite.
Json f64(double value);
// Text that may not be valid UTF-8 (paths), with U+FFFD in place of bad bytes.
Json lossy_text(std::string_view text);

struct DictationStats {
  std::uint32_t words = 0;
  std::uint64_t audio_ms = 0;
};

struct StateEvent {
  Phase phase = Phase::Idle;
  std::optional<std::string> message;
  std::optional<std::string> text;
  std::optional<DictationStats> stats;
};

struct ModelProgress {
  std::string model;  // speech model id, "speakers" or "summary"
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  bool done = false;
  std::optional<std::string> error;
  bool cancelled = false;
};

enum class MeetingStage { Recording, Transcribing, Diarizing, Summarizing };

struct MeetingState {
  std::optional<std::uint64_t> id;
  std::optional<MeetingStage> stage;
  std::uint64_t elapsed_ms = 0;
  float level = 0.0f;
  std::uint8_t percent = 0;
  bool diarizer_available = false;
  bool summarizer_available = false;
};

struct Account {
  std::string email;
};

struct SignInStart {
  std::string user_code;
  std::string verification_url;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
};

enum class SignInStatus { Pending, Denied, Expired, Done };

struct SignInPoll {
  SignInStatus status = SignInStatus::Pending;
  std::optional<Account> account;
};

struct AppInfo {
  std::string version;
  std::string platform;
  std::string data_dir;
  std::string models_dir;
  std::string portal_url;
  std::string api_base;
  std::string default_api_base;
  bool api_base_from_env = false;
  bool dev_build = false;
  bool cloud_enabled = false;
  bool meetings_enabled = false;
  bool summaries_supported = false;
};

struct UpdateStatus {
  bool supported = false;
  bool automatic = false;
  std::optional<double> last_checked_at;  // Unix ms, fraction kept
};

enum class MicrophoneAccess { Granted, Denied, NotDetermined, Unknown };

struct Permissions {
  MicrophoneAccess microphone = MicrophoneAccess::Unknown;
  bool accessibility = false;
  bool accessibility_required = true;
  // How this desktop serves dictation, for Settings and onboarding to say.
  std::string session = "x11";              // "x11", "wayland"
  std::string desktop = "other";            // "gnome", "kde", "sway", "hyprland", "other"
  std::string shortcut_path = "x11";        // "x11" (key grab), "portal", "command" (bound by the user)
  std::string shortcut_binding = "none";    // at the portal: "pending", "bound", "refused", "closed", "failed"
  std::string shortcut_trigger;             // the portal's description of the bound keys
  std::string paste_path = "xtest";         // "xtest", "virtual-keyboard", "remote-desktop", "clipboard"
  std::optional<std::string> sway_binding;  // on sway, the line that binds the command to the shortcut
  std::string toggle_command;               // the command to bind, with the program's absolute path
};

struct SpeechModelInfo {
  std::string id;
  std::string label;
  std::string description;
  std::uint64_t size_bytes = 0;
  bool recommended = false;
  bool downloaded = false;
  bool downloading = false;
};

struct SpeakerModelStatus {
  static constexpr std::uint64_t kSizeBytes = 11'242'906;  // the twenty files together
  bool helper_installed = false;
  bool installed = false;
  bool downloading = false;
};

struct SummaryModelStatus {
  bool supported = false;
  bool installed = false;
  bool downloading = false;
  // Why the last download failed, while its staging file is left and no
  // download runs; the card offers to download again.
  std::optional<std::string> error;
};

struct StorageRow {
  std::string id;
  std::string group;
  std::string label;
  std::uint64_t size_bytes = 0;
  bool installed = false;
  bool downloading = false;
  bool in_use = false;
  bool loaded = false;
  std::optional<std::string> remove_blocked;
  // What a stopped download left on disk (0 while one runs or when none did).
  std::uint64_t partial_bytes = 0;
};

struct StorageReport {
  std::vector<StorageRow> rows;
  std::uint64_t total_bytes = 0;
};

struct WisprImportStatus {
  bool available = false;
  bool dismissed = false;
  std::uint64_t count = 0;
};

struct LanguageOption {
  std::string code;
  std::string label;
};

enum class DeviceChangeReason { Airpods, Unavailable, Restored, Connected };

struct DeviceChange {
  std::string device;
  DeviceChangeReason reason = DeviceChangeReason::Connected;
};

Json to_json(Phase phase);
Json to_json(const StateEvent& event);
Json to_json(const ModelProgress& progress);
Json to_json(MeetingStage stage);
Json to_json(const MeetingState& state);
Json to_json(const Account& account);
Json to_json(const std::optional<Account>& account);  // null when signed out
Json to_json(const SignInStart& start);
Json to_json(const SignInPoll& poll);
Json to_json(const AppInfo& info);
Json to_json(const UpdateStatus& status);
Json to_json(MicrophoneAccess access);
Json to_json(const Permissions& permissions);
Json to_json(const SpeechModelInfo& info);
Json to_json(const SpeakerModelStatus& status);
Json to_json(const SummaryModelStatus& status);
Json to_json(const StorageRow& row);
Json to_json(const StorageReport& report);
Json to_json(const WisprImportStatus& status);
Json to_json(const LanguageOption& option);
Json to_json(const DeviceChange& change);
Json to_json(const vocira_core::history::HistoryItem& item);
Json to_json(const vocira_core::history::ActivityEntry& entry);

// A list of records as a JSON array, in the given order.
template <typename T>
Json to_json_array(const std::vector<T>& items) {
  Json array = Json::array();
  for (const auto& item : items) array.push_back(to_json(item));
  return array;
}

// The label of the summary model, always this text.
inline constexpr std::string_view kSummaryModelLabel = "Gemma 4 E2B";
inline constexpr std::string_view kSummaryUnsupportedMessage =
    "On-device meeting summaries need a computer with at least 8 GB of memory.";
inline constexpr std::uint64_t kSummaryModelSizeBytes = 3'106'738'272;

}  // namespace vocira_desktop_lib::records
