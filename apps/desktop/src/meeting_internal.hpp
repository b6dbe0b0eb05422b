// What the meeting sources share and nobody else needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include <spdlog/spdlog.h>

#include "vocira/core/meeting.hpp"

namespace vocira_desktop_lib {
class AppState;
}

namespace vocira_desktop_lib::meeting {

std::shared_ptr<spdlog::logger> meeting_log();

// The stand-in for a meeting whose file is gone: this id and start, no title.
vocira_core::meeting::Meeting fresh_meeting(std::uint64_t id);

// The length a recording's header states; 0 when it cannot be read.
std::uint64_t recorded_ms(const std::filesystem::path& path);

// Held across every read-modify-save of a meeting file (the commands' edits
// and the jobs' saves), so neither side writes over a change it never saw.
std::unique_lock<std::mutex> lock_edits();

// Saves a job's copy of a meeting after taking from the file what the user
// may have changed meanwhile: a title they gave and the speaker names.
vocira_core::Status save_keeping_edits(AppState& state, vocira_core::meeting::Meeting& meeting);
// Takes those edits into the copy without saving.
void take_user_edits(AppState& state, vocira_core::meeting::Meeting& meeting);

}  // namespace vocira_desktop_lib::meeting
