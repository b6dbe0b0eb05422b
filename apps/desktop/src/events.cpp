/*
 * Sends named events to the app with a JSON payload. The emit_ helpers turn their record or value
 * into JSON and pass it with a fixed name, or with the caller's for emit_text, to emit. That
 * function checks the name, writes the payload as compact text and hands both to the app.
 */
#include "vocira/desktop/events.hpp"

#include "vocira/core/json.hpp"

namespace vocira_desktop_lib::events {

using nlohmann::ordered_json;
using vocira_core::Err;
using vocira_core::Status;

// Checks single ASCII characters, so a space, a dot or any byte of an accented letter makes the
// name illegal.
bool is_legal_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status emit(AppHandle& app, std::string_view name, const ordered_json& payload) {
  if (!is_legal_event_name(name)) {
    return Err("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  // The writer replaces invalid UTF-8, so writing cannot fail.
  app.deliver_event(name, vocira_core::json::dump_compact(payload));
  return {};
}

Status emit_state(AppHandle& app, const records::StateEvent& event) {
  return emit(app, kState, records::to_json(event));
}

Status emit_text(AppHandle& app, std::string_view name, std::string text) {
  // Wraps the text as a JSON string and does not parse it, so text that looks like an object still
  // arrives as a string.
  return emit(app, name, ordered_json(std::move(text)));
}

Status emit_model_progress(AppHandle& app, const records::ModelProgress& progress) {
  return emit(app, kModelProgress, records::to_json(progress));
}

Status emit_meeting_state(AppHandle& app, const records::MeetingState& state) {
  return emit(app, kMeeting, records::to_json(state));
}

Status emit_settings(AppHandle& app, const vocira_core::Settings& settings) {
  return emit(app, kSettings, settings.to_json_value());
}

Status emit_account(AppHandle& app, const std::optional<records::Account>& account) {
  return emit(app, kAccount, records::to_json(account));
}

Status emit_level(AppHandle& app, float level) { return emit(app, kLevel, records::f32(level)); }

// The payload is a JSON null: listeners learn that something happened and must fetch the items
// themselves.
Status emit_history(AppHandle& app) { return emit(app, kHistory, nullptr); }

Status emit_meetings(AppHandle& app) { return emit(app, kMeetings, nullptr); }

}  // namespace vocira_desktop_lib::events
