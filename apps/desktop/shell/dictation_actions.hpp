// The dictation requests of the command line on both sides of the
// single-instance D-Bus name: the running program's application actions,
// and the short-lived run that sends one to it.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>

#include "vocira/desktop/app_handle.hpp"
#include "vocira/desktop/dictation_requests.hpp"

namespace vocira_desktop_lib {
class AppState;
}

namespace vocira_desktop_lib::shell {

// Adds "toggle-dictation", "start-dictation", "stop-dictation" and
// "cancel-dictation" to the application. A request that arrives before
// `state` answers a state (start-up still running) is dropped. `app_handle`
// must outlive the application.
void add_dictation_actions(GApplication* app, AppHandle& app_handle, std::function<std::shared_ptr<AppState>()> state);

// Hands the request to the instance that owns the single-instance name on
// the session bus and waits for it to take it. Answers the exit status of
// this run: 0 when delivered, 1 when no instance runs or the bus failed,
// with the reason on standard error. When no instance runs a desktop
// notification says so too, for a run started by a key binding.
int send_to_running_instance(dictation_requests::Request request);

}  // namespace vocira_desktop_lib::shell
