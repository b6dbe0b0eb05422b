/*
 * Translates between dictation requests, their command-line options and their action names by
 * scanning the shared kOptions table, and maps a request to a dictation command.
 */
#include "vocira/desktop/dictation_requests.hpp"

namespace vocira_desktop_lib::dictation_requests {

std::optional<Request> from_option(std::string_view option) {
  for (const auto& each : kOptions) {
    if (each.option == option) return each.request;
  }
  return std::nullopt;
}

std::optional<Request> from_action(std::string_view action) {
  for (const auto& each : kOptions) {
    if (each.action == action) return each.request;
  }
  return std::nullopt;
}

std::string_view action_name(Request request) {
  for (const auto& each : kOptions) {
    if (each.request == request) return each.action;
  }
  return {};
}

// Toggle acts like a press of a toggle shortcut: it stops while Listening, starts from Idle or
// Done, and otherwise does nothing. The other requests ignore the phase.
hotkey_tap::DictationCommand command_for(Request request, Phase phase) {
  using hotkey_tap::DictationCommand;
  switch (request) {
    case Request::Toggle:
      return hotkey_tap::command_for_accelerator(true, vocira_core::settings::Activation::Toggle, phase);
    case Request::Start: return DictationCommand::Start;
    case Request::Stop: return DictationCommand::Stop;
    case Request::Cancel: return DictationCommand::Cancel;
  }
  return DictationCommand::None;
}

}  // namespace vocira_desktop_lib::dictation_requests
