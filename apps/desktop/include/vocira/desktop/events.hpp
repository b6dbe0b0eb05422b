// Events to the interface: a name "vocira://<name>" and one JSON payload,
// sent to every window. Senders never wait and never learn whether a page
// listened; callers ignore the returned error.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vocira/core/result.hpp"
#include "vocira/core/settings.hpp"
#include "vocira/desktop/app_handle.hpp"
#include "vocira/desktop/records.hpp"

namespace vocira_desktop_lib::events {

inline constexpr std::string_view kState = "vocira://state";
inline constexpr std::string_view kLevel = "vocira://level";
inline constexpr std::string_view kPartial = "vocira://partial";
inline constexpr std::string_view kModelProgress = "vocira://model-progress";
inline constexpr std::string_view kSettings = "vocira://settings";
inline constexpr std::string_view kHistory = "vocira://history";
inline constexpr std::string_view kActivity = "vocira://activity";
inline constexpr std::string_view kNavigate = "vocira://navigate";
inline constexpr std::string_view kAccount = "vocira://account";
inline constexpr std::string_view kDeviceChanged = "vocira://device-changed";
inline constexpr std::string_view kDevices = "vocira://devices";
inline constexpr std::string_view kHotkeyCaptured = "vocira://hotkey-captured";
inline constexpr std::string_view kMeeting = "vocira://meeting";
inline constexpr std::string_view kMeetings = "vocira://meetings";
// A text for the main window's error toast (UserErrors).
inline constexpr std::string_view kError = "vocira://error";

// Every event above: the list the interface's event table is checked against.
inline constexpr std::array kAllEvents = {kState,   kLevel,          kPartial,  kModelProgress, kSettings,
                                          kHistory, kActivity,       kNavigate, kAccount,       kDeviceChanged,
                                          kDevices, kHotkeyCaptured, kMeeting,  kMeetings,      kError};

// Letters, digits, '-', '/', ':' and '_' only, and not empty.
bool is_legal_event_name(std::string_view name);

// Checks the name, writes the payload compactly and hands it to every page.
vocira_core::Status emit(AppHandle& app, std::string_view name, const nlohmann::ordered_json& payload);

vocira_core::Status emit_state(AppHandle& app, const records::StateEvent& event);
// The text as a JSON string under the given name ("vocira://partial", "vocira://hotkey-captured").
vocira_core::Status emit_text(AppHandle& app, std::string_view name, std::string text);
vocira_core::Status emit_model_progress(AppHandle& app, const records::ModelProgress& progress);
vocira_core::Status emit_meeting_state(AppHandle& app, const records::MeetingState& state);
vocira_core::Status emit_settings(AppHandle& app, const vocira_core::Settings& settings);
vocira_core::Status emit_account(AppHandle& app, const std::optional<records::Account>& account);
// "vocira://level": the input level, null when not finite.
vocira_core::Status emit_level(AppHandle& app, float level);
vocira_core::Status emit_history(AppHandle& app);
vocira_core::Status emit_meetings(AppHandle& app);

}  // namespace vocira_desktop_lib::events
