#pragma once
// Opening a web address in the user's browser, from the page's links and
// from the sign-in flow alike.

#include <string_view>

#include "vocira/core/result.hpp"

namespace vocira_desktop_lib {

// An http or https address with something after the scheme and no control
// characters: what may be handed to the opener.
bool is_web_address(std::string_view url);

// Opens a web address with xdg-open (spawned and reaped, never through a
// shell); anything else is refused, so the opener never sees an option or a
// local file.
vocira_core::Status open_web_address(std::string_view url);

}  // namespace vocira_desktop_lib
