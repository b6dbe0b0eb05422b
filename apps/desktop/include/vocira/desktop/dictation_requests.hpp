// Dictation driven from outside the program, for desktops where no global
// shortcut can be grabbed: the user binds `vocira-desktop --toggle-dictation`
// (or --start-, --stop-, --cancel-dictation) in the desktop's own keyboard
// settings. That run hands the request to the running instance over its
// single-instance D-Bus name, where it arrives as the application action of
// the same name ("toggle-dictation", ...).
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "vocira/desktop/hotkey_tap_logic.hpp"
#include "vocira/desktop/phase.hpp"

namespace vocira_desktop_lib::dictation_requests {

enum class Request { Toggle, Start, Stop, Cancel };

struct Option {
  std::string_view option;  // on the command line
  std::string_view action;  // the application action
  Request request;
  std::string_view help;  // what --help says it does
};

inline constexpr std::array<Option, 4> kOptions = {{
    {"--toggle-dictation", "toggle-dictation", Request::Toggle, "start dictating, or finish and paste when dictating"},
    {"--start-dictation", "start-dictation", Request::Start, "start dictating"},
    {"--stop-dictation", "stop-dictation", Request::Stop, "finish dictating and paste the text"},
    {"--cancel-dictation", "cancel-dictation", Request::Cancel, "stop dictating without pasting anything"},
}};

// The request of an exact option text; none for anything else.
std::optional<Request> from_option(std::string_view option);
std::optional<Request> from_action(std::string_view action);
std::string_view action_name(Request request);

// What the request asks of a dictation in that phase: a toggle starts an
// idle or done dictation and stops a listening one, and leaves one that is being
// transcribed or pasted alone.
hotkey_tap::DictationCommand command_for(Request request, Phase phase);

}  // namespace vocira_desktop_lib::dictation_requests
