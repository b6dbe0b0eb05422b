// The dictation phase, as stored in the shared state and shown to the interface.
#pragma once

#include <cstdint>
#include <string_view>

namespace vocira_desktop_lib {

enum class Phase : std::uint8_t { Idle = 0, Listening = 1, Transcribing = 2, Pasting = 3, Done = 4, Error = 5 };

// "idle", "listening", "transcribing", "pasting", "done", "error".
std::string_view phase_name(Phase phase);

}  // namespace vocira_desktop_lib
