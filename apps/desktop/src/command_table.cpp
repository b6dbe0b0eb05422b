// Every command the interface can call, in the order of its command client.
// A later feature adds its command by adding its row here.
#include "vocira/desktop/commands.hpp"

namespace vocira_desktop_lib::commands {

const CommandTable& command_table() {
  static const CommandTable table = {
      {"get_settings", body<>({}, &get_settings)},
      {"get_history", body<>({}, &get_history)},
      {"delete_history_item", body<std::uint64_t>({"id"}, &delete_history_item)},
      {"clear_history", body<>({}, &clear_history)},
      {"get_phase", body<>({}, &get_phase)},
      {"cancel_model_download", body<std::string>({"id"}, &cancel_model_download)},
      {"hide_main_window", body<>({}, &hide_main_window)},
      {"open_main_window", body<std::optional<std::string>>({"section"}, &open_main_window)},
  };
  return table;
}

}  // namespace vocira_desktop_lib::commands
