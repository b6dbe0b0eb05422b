/*
 * Answers small commands from the window layer by reading the shared state, flagging a download as
 * cancelled, or showing and hiding the main window.
 */
#include "vocira/desktop/commands.hpp"
#include "vocira/desktop/records.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/desktop/windows.hpp"

namespace vocira_desktop_lib::commands {

Reply get_settings(const Services& services) { return services.state->settings().to_json_value(); }

Reply get_phase(const Services& services) { return records::to_json(services.state->phase()); }

// Only raises the flags that the download has to notice, and replies without waiting for it to
// stop. An id with no running download is not an error. The lock keeps the entry in place while
// its flags are set.
Reply cancel_model_download(const Services& services, std::string id) {
  auto& downloads = services.state->downloads;
  auto guard = downloads.lock.lock();
  if (auto it = downloads.value.find(id); it != downloads.value.end()) {
    it->second.cancel->store(true);
    if (it->second.next_cancel) it->second.next_cancel->store(true);
  }
  return nullptr;
}

Reply open_main_window(const Services& services, std::optional<std::string> section) {
  main_window::show(*services.app, section);
  return nullptr;
}

Reply hide_main_window(const Services& services) {
  main_window::hide(*services.app);
  return nullptr;
}

}  // namespace vocira_desktop_lib::commands
