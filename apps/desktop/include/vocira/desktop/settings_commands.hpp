// How a new settings record takes effect, and the commands that change the
// settings or hand out the activity.
//
// apply_settings is the one way a whole new record takes effect: it
// re-registers the shortcut, switches launch at login, saves, replaces the
// record in AppState, signs out when the service address moved, reloads the
// speech engine when the engine choice moved, and tells the pages.
#pragma once

#include <functional>
#include <string>

#include "vocira/core/result.hpp"
#include "vocira/core/settings.hpp"
#include "vocira/desktop/app_handle.hpp"
#include "vocira/desktop/dispatcher.hpp"

namespace vocira_desktop_lib {
class AppState;
}

namespace vocira_desktop_lib::commands {

// The side effects apply_settings starts, built at start-up by the parts
// that own them and carried by AppState's seams. An effect left empty is
// skipped (tests, or a part that has not started).
struct SettingsEffects {
  // Registers the global shortcut; fails with the text the user sees.
  std::function<vocira_core::Status(const std::string& shortcut)> register_shortcut;
  // Switches launching at login on or off.
  std::function<vocira_core::Status(bool enabled)> set_launch_at_login;
  // Starts loading the speech engine in the background.
  std::function<void(AppHandle& app, const std::shared_ptr<AppState>& state)> warm_up;
};

// Applies `next` (clamped to the build's features, vocabulary trimmed) and
// answers the record now in effect, or the error text. On an error nothing
// that runs differs from what is stored.
vocira_core::Result<vocira_core::Settings> apply_settings(AppHandle& app, const std::shared_ptr<AppState>& state,
                                                          vocira_core::Settings next);

// set_settings: reads the argument as a whole record (missing keys take
// their defaults) and applies it.
Reply set_settings(const Services& services, Json settings);
// Marks onboarding done and applies that.
Reply complete_onboarding(const Services& services);
// The activity entries in stored order.
Reply get_activity(const Services& services);

}  // namespace vocira_desktop_lib::commands
