#include "vocira/desktop/commands.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/records.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::commands {

namespace {

// Changes the history and saves it under the history lock; the event goes
// out after the lock is released. A failed save keeps the change in memory.
template <typename Change>
Reply change_history(const Services& services, Change change) {
  auto& history = services.state->history;
  vocira_core::Status saved;
  {
    auto guard = history.lock.lock();
    change(history.value);
    saved = history.value.save(services.state->history_path);
  }
  if (!saved) return vocira_core::Err(saved.error());
  (void)events::emit_history(*services.app);
  return nullptr;
}

}  // namespace

Reply get_history(const Services& services) {
  std::vector<vocira_core::history::HistoryItem> items;
  {
    auto guard = services.state->history.lock.lock();
    items = services.state->history.value.items;
  }
  return records::to_json_array(items);
}

Reply delete_history_item(const Services& services, std::uint64_t id) {
  return change_history(services, [id](auto& history) { (void)history.remove(id); });
}

Reply clear_history(const Services& services) {
  return change_history(services, [](auto& history) { history.clear(); });
}

}  // namespace vocira_desktop_lib::commands
