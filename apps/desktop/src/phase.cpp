/*
 * Gives each dictation phase its lower-case word; a value that matches no case falls through the
 * switch to "idle".
 */
#include "vocira/desktop/phase.hpp"

namespace vocira_desktop_lib {

std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::Idle: return "idle";
    case Phase::Listening: return "listening";
    case Phase::Transcribing: return "transcribing";
    case Phase::Pasting: return "pasting";
    case Phase::Done: return "done";
    case Phase::Error: return "error";
  }
  return "idle";
}

}  // namespace vocira_desktop_lib
