/*
 * Answers questions about the app and the computer it runs on: version and folders, permissions,
 * languages, microphones and whether meeting summaries can run. The handlers ask the settings or
 * another library and turn the answer into a reply, keeping nothing themselves. Those for typing
 * permission share one test that decides between a consent dialog and a settings pane. The folder
 * measurement and the summaries check are plain functions that other code can call as well.
 */
#include "vocira/desktop/info_commands.hpp"

#include <sys/stat.h>

#include <utility>

#include "vocira/audio/devices.hpp"
#include "vocira/core/languages.hpp"
#include "vocira/core/switches.hpp"
#include "vocira/core/unicode.hpp"
#include "vocira/desktop/accessibility.hpp"
#include "vocira/desktop/app_config.hpp"
#include "vocira/desktop/desktop_permissions.hpp"
#include "vocira/desktop/records.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/inject/permissions.hpp"

namespace vocira_desktop_lib::commands {

using vocira_core::Err;

namespace {

// Maps by name, so the two enums may order their values differently. With no default label the
// compiler can warn about a value added later; until it is listed, it reads as Unknown.
records::MicrophoneAccess to_record(vocira_inject::permissions::MicrophoneAccess access) {
  using From = vocira_inject::permissions::MicrophoneAccess;
  switch (access) {
    case From::Granted: return records::MicrophoneAccess::Granted;
    case From::Denied: return records::MicrophoneAccess::Denied;
    case From::NotDetermined: return records::MicrophoneAccess::NotDetermined;
    case From::Unknown: break;
  }
  return records::MicrophoneAccess::Unknown;
}

}  // namespace

Reply get_app_info(const Services& services) {
  const auto settings = services.state->settings();
  records::AppInfo info;
  info.version = std::string(config::kVersion);
  info.platform = "linux";
  info.data_dir = vocira_core::unicode::to_valid_utf8(services.state->data_dir.string());
  info.models_dir = vocira_core::unicode::to_valid_utf8(services.state->models_dir.string());
  info.api_base = settings.cloud_api_base_url();
  // The portal hook is optional; without it the portal address is the API address itself.
  const auto& portal = services.state->seams.portal_url_for;
  info.portal_url = portal ? portal(info.api_base) : info.api_base;
  info.default_api_base = std::string(vocira_core::settings::default_cloud_api_base());
  info.api_base_from_env = vocira_core::settings::cloud_api_base_override().has_value();
  info.dev_build = false;
  info.cloud_enabled = vocira_core::settings::cloud_available();
  info.meetings_enabled = vocira_core::settings::meetings_enabled();
  info.summaries_supported = vocira_core::settings::above_memory_floor();
  return records::to_json(info);
}

Reply get_update_status(const Services&) { return records::to_json(records::UpdateStatus{}); }

Reply set_automatic_updates(const Services&, bool) { return Err(std::string(kUpdatesUnavailable)); }

Reply check_for_updates(const Services&) { return Err(std::string(kUpdatesUnavailable)); }

namespace {

// The desktop now, with the saved shortcut when there are settings.
desktop_permissions::Desktop current_desktop(const Services& services) {
  return desktop_permissions::current(services.state ? services.state->settings().shortcut : std::string());
}

// Wayland desktops with the RemoteDesktop portal ask the user in a dialog of
// their own; no settings pane holds that permission.
bool asks_in_a_dialog() {
  // The session kind is tested first, so typing access is looked up under Wayland only.
  return vocira_inject::current_session().kind == vocira_inject::SessionKind::Wayland &&
         vocira_inject::wayland_typing_access().path == vocira_inject::TypingPath::RemoteDesktopPortal;
}

}  // namespace

Reply get_permissions(const Services& services) {
  // The optional hook runs before the permissions are read, so a change it makes can show in this
  // reply.
  if (services.state && services.state->seams.permissions_poll) services.state->seams.permissions_poll();
  return records::to_json(desktop_permissions::permissions_for(current_desktop(services)));
}

void request_microphone(const Services&, Responder responder) {
  responder.reply(records::to_json(to_record(vocira_inject::permissions::request_microphone())));
}

// X11 gets a direct answer. Elsewhere consent is requested only if the portal handles typing, and
// the reply is the accessibility part of what get_permissions would report.
Reply request_accessibility(const Services& services) {
  if (vocira_inject::current_session().kind == vocira_inject::SessionKind::X11) return accessibility::trusted();
  if (asks_in_a_dialog()) vocira_inject::request_typing_consent();
  return desktop_permissions::permissions_for(current_desktop(services)).accessibility;
}

Reply open_settings_pane(const Services&, std::string pane) {
  using vocira_inject::permissions::SettingsPane;
  // The dialog stands in for the accessibility pane only; microphone and keyboard keep their own
  // panes.
  if (pane != "microphone" && pane != "keyboard" && asks_in_a_dialog()) {
    vocira_inject::request_typing_consent();
    return nullptr;
  }
  // Any other pane name opens the accessibility pane, so an unknown name is not an error.
  SettingsPane which = SettingsPane::Accessibility;
  if (pane == "microphone") which = SettingsPane::Microphone;
  if (pane == "keyboard") which = SettingsPane::Keyboard;
  vocira_inject::permissions::open_settings_pane(which);
  return nullptr;
}

Reply list_languages(const Services&) {
  // Starting from an explicit array makes an empty table reply with [] rather than null.
  Json rows = Json::array();
  for (const auto& row : vocira_core::languages::all()) {
    rows.push_back(records::to_json(records::LanguageOption{std::string(row.code), std::string(row.name)}));
  }
  return rows;
}

Reply list_input_devices(const Services&) { return Json(vocira_audio::list_input_devices()); }

// Adds up the sizes of the files below the folder, at any depth: a 100-byte file beside a
// subfolder with a 50-byte file gives 150. Folders add only their contents. What cannot be read
// counts as 0, so the total can be too low but the call does not fail.
std::uint64_t dir_size(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return 0;
  std::uint64_t total = 0;
  // Stepping with an error_code avoids an exception; what was counted before a read error still
  // stands.
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    // lstat: a symbolic link counts its own size and is never followed.
    struct stat status {};
    // An entry may vanish between the listing and this call; it is skipped.
    if (::lstat(it->path().c_str(), &status) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      total += dir_size(it->path());
    } else {
      total += static_cast<std::uint64_t>(status.st_size);
    }
  }
  return total;
}

vocira_core::Status summaries_available() {
  // The build switch comes first, so the memory message appears only where meetings exist at all.
  if (!vocira_core::settings::meetings_enabled()) return Err(std::string("Meetings aren't available in this build."));
  if (!vocira_core::settings::above_memory_floor()) {
    return Err(std::string("On-device meeting summaries need a computer with at least 8 GB of memory."));
  }
  return {};
}

}  // namespace vocira_desktop_lib::commands
