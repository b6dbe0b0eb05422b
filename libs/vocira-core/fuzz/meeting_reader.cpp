// Feeds arbitrary bytes to the meeting file reader. An accepted meeting must
// survive a write and a second read unchanged, and every text operation must
// cope with whatever the file held.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vocira/core/meeting.hpp"

using vocira_core::meeting::Meeting;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto meeting = vocira_core::meeting::read_meeting_file(text);
  if (!meeting) return 0;
  auto bytes = vocira_core::meeting::write_meeting_file(*meeting);
  if (!bytes) std::abort();
  auto again = vocira_core::meeting::read_meeting_file(*bytes);
  if (!again || !(*again == *meeting)) std::abort();

  (void)meeting->export_text();
  (void)meeting->neutral_transcript();
  (void)meeting->transcript_fingerprint();
  Meeting changed = *meeting;
  changed.apply_summary({changed.title, changed.title, 0}, "m", 0, 0);
  changed.apply_turns(changed.turns);
  (void)changed.export_text();
  return 0;
}
