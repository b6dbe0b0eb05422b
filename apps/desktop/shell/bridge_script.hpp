// The script every page gets before its own scripts run: it defines
// window.__VOCIRA__ (invoke, listen, label, openUrl, startDragging) over the
// "vocira" message channel, and the one function through which the shell
// answers calls and delivers events, always with a JSON text argument.
#pragma once

#include <string>
#include <string_view>

namespace vocira_desktop_lib::shell {

// The message channel pages post to.
inline constexpr const char* kMessageChannel = "vocira";

// The bridge script of the window with this label (a fixed label of ours).
std::string bridge_script(std::string_view window_label);

// The body run to hand a message to a page; its argument is named "message".
inline constexpr const char* kDeliverBody = "window.__VOCIRA_DELIVER__(message);";

// Messages from the shell to a page.
std::string reply_message(std::uint64_t call_id, bool ok, const std::string& json);
std::string event_message(std::string_view name, const std::string& payload_json);

// A test hook that checks the bridge from inside the main page: it calls a
// command, waits for an event and posts what it saw as a "probe" message.
std::string probe_script();

}  // namespace vocira_desktop_lib::shell
