// Commands that describe the running application, its updater and its
// permissions, and fill the interface's pick lists.
//
// This build is updated by the distribution's package manager and never
// installs code itself, so the updater is never available.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "vocira/core/result.hpp"
#include "vocira/desktop/dispatcher.hpp"

namespace vocira_desktop_lib::commands {

inline constexpr std::string_view kUpdatesUnavailable = "Updates are only available in the installed app.";

Reply get_app_info(const Services& services);
Reply get_update_status(const Services& services);
Reply set_automatic_updates(const Services& services, bool enabled);
Reply check_for_updates(const Services& services);

// Runs the state's permissions poll before it answers.
Reply get_permissions(const Services& services);
void request_microphone(const Services& services, Responder responder);
Reply request_accessibility(const Services& services);
// "microphone", "keyboard"; anything else opens the Accessibility pane.
Reply open_settings_pane(const Services& services, std::string pane);

// All rows of the language table, "auto" first.
Reply list_languages(const Services& services);
// The input devices offered now (not the list the device watch keeps).
Reply list_input_devices(const Services& services);

// The apparent bytes of everything below `folder`; symbolic links count
// their own size and are never followed. What cannot be read counts 0.
std::uint64_t dir_size(const std::filesystem::path& folder);

// Whether meeting summaries can run here: none, or the reason they cannot.
vocira_core::Status summaries_available();

}  // namespace vocira_desktop_lib::commands
