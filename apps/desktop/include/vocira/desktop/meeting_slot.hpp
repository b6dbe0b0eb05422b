// The running-meeting slot: at most one meeting is recorded, processed or
// summarised at a time, and while the slot is occupied nothing else that
// touches meetings or their models may start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "vocira/desktop/records.hpp"

namespace vocira_desktop_lib::meeting {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct ActiveMeeting {
  std::chrono::steady_clock::time_point started;  // of the current activity
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);  // the running job polls it
  std::uint64_t id = 0;
  records::MeetingStage stage = records::MeetingStage::Recording;
  std::uint8_t percent = 0;  // progress of the current stage, 0 to 100
};

}  // namespace vocira_desktop_lib::meeting
