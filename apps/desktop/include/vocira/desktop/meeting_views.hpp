// The commands that read and edit stored meetings, and the list item and
// view they build from a stored meeting. They touch the running-meeting
// slot only to refuse deleting the running meeting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vocira/core/meeting.hpp"
#include "vocira/desktop/dispatcher.hpp"
#include "vocira/desktop/meeting_records.hpp"

namespace vocira_desktop_lib::meeting {

// White space of Unicode trimmed from both ends.
std::string trim_unicode(std::string_view text);

MeetingSummary to_list_item(const vocira_core::meeting::Meeting& meeting);
MeetingView to_view(vocira_core::meeting::Meeting meeting);

}  // namespace vocira_desktop_lib::meeting

namespace vocira_desktop_lib::commands {

// Every stored meeting, newest first; empty when meetings are off. Files
// unchanged since the last call are not read again.
Reply list_meetings(const Services& services);
// Reads every meeting file into the list's cache, so the first list is quick.
void warm_meeting_list(AppState& state);
Reply get_meeting(const Services& services, std::uint64_t id);
// The title trimmed, title source "user"; sends "vocira://meetings".
Reply rename_meeting(const Services& services, std::uint64_t id, std::string title);
// A blank name removes the user's name for the label.
Reply rename_meeting_speaker(const Services& services, std::uint64_t id, std::string speaker, std::string name);
// Refuses the running meeting; sends "vocira://meetings".
Reply delete_meeting(const Services& services, std::uint64_t id);
Reply export_meeting_text(const Services& services, std::uint64_t id);

// The meeting control commands; each replies the live MeetingState.
Reply meeting_start(const Services& services);
Reply meeting_stop(const Services& services);
Reply meeting_cancel(const Services& services);
Reply meeting_retry(const Services& services, std::uint64_t id);
Reply summarize_meeting(const Services& services, std::uint64_t id);
// Never fails: the empty state while meetings are off.
Reply get_meeting_state(const Services& services);

}  // namespace vocira_desktop_lib::commands
