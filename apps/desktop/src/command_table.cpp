// Every command the interface can call, in the order of its command client.
// A later feature adds its command by adding its row here.
#include "vocira/desktop/account_commands.hpp"
#include "vocira/desktop/commands.hpp"
#include "vocira/desktop/image_commands.hpp"
#include "vocira/desktop/info_commands.hpp"
#include "vocira/desktop/meeting_views.hpp"
#include "vocira/desktop/model_commands.hpp"
#include "vocira/desktop/pipeline_commands.hpp"
#include "vocira/desktop/settings_commands.hpp"
#include "vocira/desktop/shortcuts.hpp"
#include "vocira/desktop/wispr_import.hpp"

namespace vocira_desktop_lib::commands {

// Each row ties the name the interface sends to a handler. The names in braces are the argument
// keys, in the order of the template types and of the handler's parameters: rename_meeting_speaker
// takes "id" as a 64-bit number, then "speaker" and "name" as strings. Two keys of the same type
// can be swapped without a compile error, so check their order by hand. The blocking_body rows are
// the account handlers that can wait for the service and answer through a Responder; get_account
// and account_sign_in_cancel touch only memory and return their reply, so they use body.
const CommandTable& command_table() {
  static const CommandTable table = {
      {"get_settings", body<>({}, &get_settings)},
      {"set_settings", body<Json>({"settings"}, &set_settings)},
      {"complete_onboarding", body<>({}, &complete_onboarding)},
      {"get_activity", body<>({}, &get_activity)},
      {"get_permissions", body<>({}, &get_permissions)},
      {"request_microphone", async_body<>({}, &request_microphone)},
      {"request_accessibility", body<>({}, &request_accessibility)},
      {"start_hotkey_capture", body<>({}, &start_hotkey_capture)},
      {"cancel_hotkey_capture", body<>({}, &cancel_hotkey_capture)},
      {"shortcut_needs_accessibility", body<std::string>({"shortcut"}, &shortcut_needs_accessibility)},
      {"open_settings_pane", body<std::string>({"pane"}, &open_settings_pane)},
      {"list_input_devices", body<>({}, &list_input_devices)},
      {"list_languages", body<>({}, &list_languages)},
      {"copy_text", body<std::string>({"text"}, &copy_text)},
      {"copy_image", body<std::string>({"png"}, &copy_image)},
      {"save_image", body<std::string, std::string>({"png", "name"}, &save_image)},
      {"wispr_import_status", body<>({}, &wispr_import_status)},
      {"import_wispr_dictionary", body<>({}, &import_wispr_dictionary)},
      {"dismiss_wispr_dictionary", body<>({}, &dismiss_wispr_dictionary)},
      {"get_app_info", body<>({}, &get_app_info)},
      {"get_update_status", body<>({}, &get_update_status)},
      {"check_for_updates", body<>({}, &check_for_updates)},
      {"set_automatic_updates", body<bool>({"enabled"}, &set_automatic_updates)},
      {"get_history", body<>({}, &get_history)},
      {"delete_history_item", body<std::uint64_t>({"id"}, &delete_history_item)},
      {"clear_history", body<>({}, &clear_history)},
      {"start_dictation", body<>({}, &start_dictation)},
      {"stop_dictation", body<>({}, &stop_dictation)},
      {"toggle_dictation", body<>({}, &toggle_dictation)},
      {"cancel_dictation", body<>({}, &cancel_dictation)},
      {"get_phase", body<>({}, &get_phase)},
      {"take_user_errors", body<>({}, &take_user_errors)},
      {"list_models", body<>({}, &list_models)},
      {"download_model", started_body<std::string>({"id"}, &download_model)},
      {"import_model_file", async_body<std::string>({"id"}, &import_model_file)},
      {"delete_model", body<std::string>({"id"}, &delete_model)},
      {"get_summary_model", body<>({}, &get_summary_model)},
      {"download_summary_model", started_body<>({}, &download_summary_model)},
      {"delete_summary_model", body<>({}, &delete_summary_model)},
      {"download_speaker_model", started_body<>({}, &download_speaker_model)},
      {"get_speaker_model", body<>({}, &get_speaker_model)},
      {"delete_speaker_model", body<>({}, &delete_speaker_model)},
      {"cancel_model_download", body<std::string>({"id"}, &cancel_model_download)},
      {"storage_report", body<>({}, &storage_report)},
      {"delete_partial_download", body<std::string>({"id"}, &delete_partial_download)},
      {"hide_main_window", body<>({}, &hide_main_window)},
      {"open_main_window", body<std::optional<std::string>>({"section"}, &open_main_window)},
      {"account_sign_in_start", blocking_body<>({}, &account_sign_in_start)},
      {"account_sign_in_poll", blocking_body<>({}, &account_sign_in_poll)},
      {"account_sign_in_cancel", body<>({}, &account_sign_in_cancel)},
      {"account_sign_out", blocking_body<>({}, &account_sign_out)},
      {"get_account", body<>({}, &get_account)},
      {"refresh_account", blocking_body<>({}, &refresh_account)},
      {"meeting_start", body<>({}, &meeting_start)},
      {"meeting_stop", body<>({}, &meeting_stop)},
      {"meeting_cancel", body<>({}, &meeting_cancel)},
      {"meeting_retry", body<std::uint64_t>({"id"}, &meeting_retry)},
      {"summarize_meeting", body<std::uint64_t>({"id"}, &summarize_meeting)},
      {"get_meeting_state", body<>({}, &get_meeting_state)},
      {"list_meetings", body<>({}, &list_meetings)},
      {"get_meeting", body<std::uint64_t>({"id"}, &get_meeting)},
      {"rename_meeting", body<std::uint64_t, std::string>({"id", "title"}, &rename_meeting)},
      {"rename_meeting_speaker",
       body<std::uint64_t, std::string, std::string>({"id", "speaker", "name"}, &rename_meeting_speaker)},
      {"delete_meeting", body<std::uint64_t>({"id"}, &delete_meeting)},
      {"export_meeting_text", body<std::uint64_t>({"id"}, &export_meeting_text)},
  };
  // The table is built on the first call, and C++ guarantees that this happens once even if
  // several threads arrive together. Later calls return the same object, so a reference to it can
  // be kept while the program runs, and being const it can be read from several threads without a
  // lock. Rows cannot be added at run time. The strings are the contract with the interface: a
  // handler can be renamed in C++ by changing its pointer alone, but a changed command name or
  // argument key must change in the interface too.
  return table;
}

}  // namespace vocira_desktop_lib::commands
