// The model commands: listing, status, deletion and download of the speech,
// summary and speaker models, and the storage report over all of them.
//
// A download registers before its command returns, runs on the blocking
// pool and answers when it ends. While one runs its key (a speech model id,
// "summary" or "speakers") sits in AppState::downloads with the cancel flag
// that cancel_model_download sets, and with the download asked for again
// while a cancelled one unwinds; only that registry says "downloading" for
// speech and speaker models.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vocira/core/result.hpp"
#include "vocira/desktop/dispatcher.hpp"
#include "vocira/desktop/records.hpp"

namespace vocira_desktop_lib::commands {

inline constexpr std::string_view kStopMeetingFirst = "Stop or cancel this meeting first.";
inline constexpr std::string_view kCantReachServer =
    "Vocira can't reach the download server. Check the connection, or use a model file you already have.";

// The meeting being recorded or processed; `stage` may be unset.
struct ActiveMeeting {
  std::optional<records::MeetingStage> stage;
};

// The meeting being recorded or processed, read from the meeting slot.
std::optional<ActiveMeeting> active_meeting(const AppState& state);

// Fails with kStopMeetingFirst while a meeting is recorded or processed.
vocira_core::Status ensure_no_active_meeting(const AppState& state);

// One SpeechModelInfo per catalogue row, in catalogue order.
Reply list_models(const Services& services);
// Removes a speech model that is neither the one dictated with nor needed
// by a running meeting, then drops the loaded engine.
Reply delete_model(const Services& services, std::string id);

Reply get_summary_model(const Services& services);
// Removes the summary model and its staging file, then sends "vocira://meeting".
Reply delete_summary_model(const Services& services);

Reply get_speaker_model(const Services& services);
// Removes the installed speaker set, then sends "vocira://meeting".
Reply delete_speaker_model(const Services& services);

// Every model on disk with its size, state, whether it may go now and what
// a stopped download of it left; the total counts those leftovers too.
Reply storage_report(const Services& services);
// Removes what a stopped download of `id` (a speech model id, "summary" or
// "speakers") left; refused while that download runs.
Reply delete_partial_download(const Services& services, std::string id);

// Download tasks: send "vocira://model-progress" while they run and a last
// event with "done" true; answer null, "cancelled" or the error text.
void download_model(const Services& services, Responder responder, std::string id);

// Offers the chooser, then checks the chosen file as the speech model `id`
// and copies it into the models folder, reporting progress as a download
// does (and cancelled the same way). Answers null when the chooser was
// closed or the copy cancelled, else the check's or the copy's error.
void import_model_file(const Services& services, Responder responder, std::string id);
void download_summary_model(const Services& services, Responder responder);
// Fetches the speaker set into a staging folder, checks every size, writes
// its marker and swaps it in; the installed set stays usable until then.
void download_speaker_model(const Services& services, Responder responder);

}  // namespace vocira_desktop_lib::commands
