// Command bodies that live in the shell itself. Each takes the services and
// its arguments and returns the reply or the error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vocira/desktop/dispatcher.hpp"

namespace vocira_desktop_lib::commands {

// A copy of the settings in effect.
Reply get_settings(const Services& services);

// The dictation history, newest first.
Reply get_history(const Services& services);
// Removes the item (an unknown id is fine), saves, then sends "vocira://history".
Reply delete_history_item(const Services& services, std::uint64_t id);
Reply clear_history(const Services& services);

Reply get_phase(const Services& services);

// The error texts that waited for the page (UserErrors::take), as a list.
Reply take_user_errors(const Services& services);

// Flags the running download with this key to stop; any key is accepted.
Reply cancel_model_download(const Services& services, std::string id);

Reply open_main_window(const Services& services, std::optional<std::string> section);
Reply hide_main_window(const Services& services);

}  // namespace vocira_desktop_lib::commands
