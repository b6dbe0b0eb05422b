/*
 * Exposes the pipeline to the UI as commands. Each replies null whatever happens, so callers learn
 * the outcome from elsewhere, not from the reply.
 */
#include "vocira/desktop/pipeline_commands.hpp"

#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::commands {

Reply start_dictation(const Services& services) {
  pipeline::start(*services.app, services.state);
  return nullptr;
}

Reply stop_dictation(const Services& services) {
  pipeline::stop(*services.app, services.state);
  return nullptr;
}

Reply toggle_dictation(const Services& services) {
  switch (services.state->phase()) {
    case Phase::Listening:
      pipeline::stop(*services.app, services.state);
      break;
    case Phase::Idle:
    case Phase::Done: pipeline::start(*services.app, services.state); break;
    // In the remaining phases, such as Transcribing and Pasting, a toggle is ignored, so pressing
    // it again neither interrupts the work nor starts a second dictation.
    default:
      break;
  }
  return nullptr;
}

Reply cancel_dictation(const Services& services) {
  pipeline::cancel(*services.app, services.state);
  return nullptr;
}

}  // namespace vocira_desktop_lib::commands
