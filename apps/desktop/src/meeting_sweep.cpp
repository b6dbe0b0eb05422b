// Start-up repair of the meetings folder.
#include <system_error>

#include "meeting_internal.hpp"
#include "vocira/audio/wav_repair.hpp"
#include "vocira/core/switches.hpp"
#include "vocira/desktop/meeting.hpp"
#include "vocira/desktop/meeting_views.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::meeting {

void sweep(AppState& state) {
  const auto counts = state.meetings.sweep();
  if (counts.failed != 0 || counts.audio_removed != 0) {
    meeting_log()->info("tidied unfinished meetings failed={} audio_removed={}", counts.failed, counts.audio_removed);
  }
  for (const auto& damaged : counts.damaged) state.user_errors.report(nullptr, damaged.user_text());
  // Only recordings a meeting still claims are left. One cut off while
  // recording has a header that says it is empty.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(state.meetings.dir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".wav") continue;
    auto repaired = vocira_audio::wav::repair_sizes(it->path());
    if (!repaired) {
      meeting_log()->warn("could not repair a meeting recording: {} file={}", repaired.error(), it->path().string());
    } else if (*repaired) {
      meeting_log()->info("repaired the header of an unfinished recording file={}", it->path().string());
    }
  }
  // A meeting cut off while recording never learnt its length.
  for (auto& meeting : state.meetings.list()) {
    if (meeting.duration_ms != 0 || !meeting.audio_path) continue;
    meeting.duration_ms = recorded_ms(state.meetings.audio_path(meeting.id));
    if (meeting.duration_ms == 0) continue;
    if (auto saved = state.meetings.save(meeting); !saved) {
      meeting_log()->warn("could not store a recording's length: {} id={}", saved.error(), meeting.id);
    }
  }
  // The state lives as long as the program.
  if (vocira_core::settings::meetings_enabled()) seams().run_blocking([&state] { commands::warm_meeting_list(state); });
}

}  // namespace vocira_desktop_lib::meeting
