// Prints what the core offers the interface, as JSON: each command with the
// keys of its arguments, and the events it sends. The interface's tests
// compare it with their own command client and event table.
#include <iostream>

#include <nlohmann/json.hpp>

#include "vocira/desktop/dispatcher.hpp"
#include "vocira/desktop/events.hpp"

int main() {
  nlohmann::ordered_json out;
  out["commands"] = nlohmann::ordered_json::object();
  for (const auto& row : vocira_desktop_lib::commands::command_table()) {
    auto keys = nlohmann::ordered_json::array();
    for (auto key : row.keys) keys.push_back(std::string(key));
    out["commands"][std::string(row.name)] = std::move(keys);
  }
  out["events"] = nlohmann::ordered_json::array();
  for (auto name : vocira_desktop_lib::events::kAllEvents) out["events"].push_back(std::string(name));
  std::cout << out.dump(2) << "\n";
  return 0;
}
