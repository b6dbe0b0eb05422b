// The commands that start, stop, cancel and re-run meetings. Each fills or
// empties the running-meeting slot and hands long work to a blocking job.
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <thread>

#include "meeting_internal.hpp"
#include "vocira/audio/wav_repair.hpp"
#include "vocira/audio/wav_windows.hpp"
#include "vocira/core/history.hpp"
#include "vocira/core/meeting_text.hpp"
#include "vocira/core/switches.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/info_commands.hpp"
#include "vocira/desktop/meeting.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::meeting {

namespace {

namespace fs = std::filesystem;
using vocira_audio::AudioError;
using vocira_core::Err;
using vocira_core::meeting::Meeting;
using vocira_core::meeting::MeetingStatus;
using StateReply = vocira_core::Result<records::MeetingState>;

// Puts `active` in the slot unless a meeting is there already.
bool occupy(AppState& state, std::uint64_t id, records::MeetingStage stage) {
  // The test and the filling happen under one lock, so of two callers at the same moment only one
  // gets the slot; the other receives false and answers kBusy.
  auto guard = state.meeting.lock.lock();
  if (state.meeting.value) return false;
  ActiveMeeting active;
  active.started = std::chrono::steady_clock::now();
  active.id = id;
  active.stage = stage;
  state.meeting.value = std::move(active);
  return true;
}

// The answer can be out of date as soon as the lock is released. For retry and resummarize it is
// an early refusal, and occupy settles the matter.
bool slot_taken(const AppState& state) {
  auto guard = state.meeting.lock.lock();
  return state.meeting.value.has_value();
}

std::string start_error_text(const AudioError& error) {
  switch (error.kind()) {
    case AudioError::Kind::NoInputDevice:
      return "No microphone found.";
    case AudioError::Kind::DeviceNotFound:
      return "Microphone \u201c" + error.detail() + "\u201d isn't connected.";
    default:
      return "Microphone error: " + error.message();
  }
}

records::MeetingState reply_state(AppHandle* app, AppState& state) {
  // The event and the reply carry the same snapshot. Without an app handle only the event is
  // skipped.
  auto now = current_state(state);
  if (app != nullptr) (void)events::emit_meeting_state(*app, now);
  return now;
}

void discard_meeting(AppState& state, std::uint64_t id) { (void)state.meetings.remove(id); }

// Sends the state once per tick while a meeting is recorded and ends by itself when the slot is
// empty or the stage has moved on. The shared pointer keeps the state alive until that last look.
void spawn_ticker(AppHandle* app, const std::shared_ptr<AppState>& state) {
  seams().spawn([app, state] {
    for (;;) {
      std::this_thread::sleep_for(kTick);
      {
        // The inner block ends the lock before the send, so the slot is not held while the message
        // goes out.
        auto guard = state->meeting.lock.lock();
        const auto& slot = state->meeting.value;
        if (!slot || slot->stage != records::MeetingStage::Recording) return;
      }
      send_current_state(app, *state);
    }
  });
}

// A recording that could not be closed: kept as a failed meeting with its
// file, so "Try again" can process what reached the disk. Its header is
// mended first (it needs no new space), which gives the length too. When the
// meeting cannot be saved (a full disk) the store keeps the failure for
// this run.
void keep_failed_recording(AppState& state, std::uint64_t id, const std::string& error) {
  const auto path = state.meetings.audio_path(id);
  std::error_code ec;
  // Without a file there is nothing to try again, so the meeting entry goes too. With the
  // error_code form a failed check counts as no file instead of throwing.
  if (!fs::is_regular_file(path, ec)) {
    discard_meeting(state, id);
    return;
  }
  // A header that cannot be mended is only logged; the meeting is still kept with its file.
  if (auto repaired = vocira_audio::wav::repair_sizes(path); !repaired) {
    meeting_log()->warn("could not repair the failed recording: {} id={}", repaired.error(), id);
  }
  auto meeting = state.meetings.load(id);
  if (!meeting) meeting = fresh_meeting(id);
  meeting->status = MeetingStatus::Failed;
  meeting->error = error_text(error);
  meeting->audio_path = path;
  // Read after the repair, because an unfinished recording's header can still state that it holds
  // no samples.
  if (meeting->duration_ms == 0) meeting->duration_ms = recorded_ms(path);
  if (auto saved = state.meetings.save(*meeting); !saved) {
    meeting_log()->warn("could not keep the failed recording: {} id={}", saved.error(), id);
  }
}

// Free bytes for an unprivileged writer where the meetings folder is (or
// would be); none when the file system cannot tell.
std::optional<std::uint64_t> free_bytes(const AppState& state) {
  // Climbs to the nearest folder that exists: if meetings/ has not been created yet, its parent is
  // asked. Any error other than a missing folder ends the search, and so does the root, whose
  // parent is itself.
  for (fs::path dir = state.meetings.dir(); !dir.empty(); dir = dir.parent_path()) {
    struct statvfs info {};
    // The widening to 64 bits comes before the multiplication, which keeps the product from
    // overflowing a narrower type. 1000 available blocks of 4096 bytes give 4096000.
    if (::statvfs(dir.c_str(), &info) == 0) return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    if (errno != ENOENT || dir == dir.parent_path()) return std::nullopt;
  }
  return std::nullopt;
}

// The writer stopped (a full disk): the meeting ends now with what reached
// the file, as a stop would, and the user is told.
void recording_failed(AppHandle* app, const std::shared_ptr<AppState>& state, std::uint64_t id) {
  {
    auto guard = state->meeting.lock.lock();
    const auto& slot = state->meeting.value;
    // The report arrives from another thread and may be late. The id keeps it from stopping a
    // newer recording, and the stage from stopping one that is already closing.
    if (!slot || slot->id != id || slot->stage != records::MeetingStage::Recording) return;
  }
  meeting_log()->warn("the meeting recording could not be written; stopping id={}", id);
  // Called after the guard above is gone, since stop() locks the slot itself. If it can close the
  // file, processing starts as usual; otherwise its error is reported to the user.
  auto stopped = stop(app, state);
  (void)reply_state(app, *state);
  if (!stopped) state->user_errors.report(app, stopped.error());
}

}  // namespace

std::string recording_failure_text(std::string_view error) {
  // A full disk is recognised by the wording of the error alone, so if that wording changes, users
  // get the general message instead.
  if (error.find("(os error 28)") != std::string_view::npos) return std::string(kDiskFull);
  return "Recording failed: " + std::string(error);
}

std::uint64_t recorded_ms(const fs::path& path) {
  auto windows = vocira_audio::wav::WavWindows::open(path, kWindow);
  return windows ? windows->duration_ms() : 0;
}

Meeting fresh_meeting(std::uint64_t id) {
  Meeting meeting = vocira_core::meeting::new_meeting(id);
  meeting.title.clear();
  return meeting;
}

// The order matters: the refusals come first, then the meeting is saved, then the microphone
// opens, and only then are the recorder and the slot filled.
StateReply start(AppHandle* app, const std::shared_ptr<AppState>& state) {
  if (!vocira_core::settings::meetings_enabled()) return Err(std::string(kOff));
  if (slot_taken(*state)) return Err(std::string(kBusy));
  // Free space that cannot be determined does not prevent a recording; only a known shortage does.
  if (const auto free = free_bytes(*state); free && *free < kMinFreeBytes) {
    meeting_log()->warn("not enough free space to record a meeting free_bytes={}", *free);
    return Err(std::string(kNoSpace));
  }
  const auto settings = state->settings();
  // The start time in milliseconds is also the id, under which the store finds the meeting and its
  // audio file.
  const std::uint64_t id = vocira_core::history::now_ms();
  Meeting meeting = vocira_core::meeting::new_meeting(id);
  // Named from the start, so a recording cut off by a crash is kept by the
  // start-up sweep and can be processed again.
  const fs::path wav = state->meetings.audio_path(id);
  meeting.audio_path = wav;
  if (auto saved = state->meetings.save(meeting); !saved) return Err(saved.error());

  auto start_recorder = seams().start_recorder;
  // Off the writer thread, which must not wait for the stop it causes.
  const auto on_write_failed = [app, weak = std::weak_ptr<AppState>(state), id](const AudioError&) {
    // The callback holds the state only weakly. The recorder is itself stored in that state, so a
    // strong pointer kept with it could hold both alive for good.
    seams().spawn([app, weak, id] {
      if (auto alive = weak.lock()) recording_failed(app, alive, id);
    });
  };
  auto recorder = start_recorder(settings.input_device, wav, on_write_failed);
  // Only a chosen microphone that is missing leads to a second attempt, with the system default.
  // Other errors, or a failure without a chosen device, are reported at once.
  if (!recorder && recorder.error().kind() == AudioError::Kind::DeviceNotFound && settings.input_device) {
    meeting_log()->info("chosen microphone is not connected; using the system default device={}",
                        *settings.input_device);
    recorder = start_recorder(std::nullopt, wav, on_write_failed);
  }
  if (!recorder) {
    // The meeting was saved before the microphone opened, so it has to be removed or an empty
    // entry would stay in the list.
    discard_meeting(*state, id);
    return Err(start_error_text(recorder.error()));
  }
  {
    // The recorder is stored before the slot is filled. The other way round, a stop arriving in
    // between would see a meeting in progress, find no recorder and discard the meeting.
    auto guard = state->meeting_recorder.lock.lock();
    state->meeting_recorder.value = std::move(*recorder);
  }
  {
    auto guard = state->meeting.lock.lock();
    ActiveMeeting active;
    active.started = std::chrono::steady_clock::now();
    active.id = id;
    active.stage = records::MeetingStage::Recording;
    state->meeting.value = std::move(active);
  }
  meeting_log()->info("meeting recording started id={}", id);
  // Comes after the slot is filled, because the ticker ends for good once it finds the slot empty.
  spawn_ticker(app, state);
  send_meetings(app);
  return reply_state(app, *state);
}

StateReply stop(AppHandle* app, const std::shared_ptr<AppState>& state) {
  if (!vocira_core::settings::meetings_enabled()) return Err(std::string(kOff));
  std::uint64_t id = 0;
  {
    auto guard = state->meeting.lock.lock();
    auto& slot = state->meeting.value;
    if (!slot) return Err(std::string("No meeting is being recorded."));
    if (slot->stage != records::MeetingStage::Recording) return Err(std::string("This meeting is already being processed."));
    // Changing the stage under the same lock as the test lets one stop through. A second click or
    // a late write failure then sees a stage other than Recording and goes no further.
    slot->stage = records::MeetingStage::Transcribing;
    slot->percent = 0;
    id = slot->id;
  }
  std::optional<vocira_audio::wav::FileRecorder> recorder;
  {
    auto guard = state->meeting_recorder.lock.lock();
    // The swap empties the shared place and makes this call the recorder's owner, so closing the
    // file can take its time without the lock.
    recorder.swap(state->meeting_recorder.value);
  }
  if (!recorder) {
    clear_active(*state);
    discard_meeting(*state, id);
    return Err(std::string("The microphone was already closed."));
  }
  auto file = seams().stop_recorder(*recorder);
  if (!file) {
    meeting_log()->warn("the meeting recording failed: {} id={}", file.error().message(), id);
    const std::string text = recording_failure_text(file.error().message());
    clear_active(*state);
    // What reached the disk is kept as a failed meeting, although the caller gets an error.
    keep_failed_recording(*state, id, text);
    send_meetings(app);
    return Err(text);
  }
  const std::uint64_t ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(file->duration).count());
  // A recording below the minimum is dropped with its entry and answered with the normal state,
  // not an error. One of exactly the minimum length is kept.
  if (ms < kMinRecordingMs) {
    meeting_log()->info("discarding a meeting that barely started ms={}", ms);
    clear_active(*state);
    discard_meeting(*state, id);
    send_meetings(app);
    return reply_state(app, *state);
  }
  // Held from the load to the save, so a title typed while recording is not overwritten.
  auto edits = lock_edits();
  auto meeting = state->meetings.load(id);
  if (!meeting) meeting = fresh_meeting(id);
  meeting->duration_ms = ms;
  meeting->status = MeetingStatus::Transcribing;
  meeting->audio_path = state->meetings.audio_path(id);
  if (auto saved = state->meetings.save(*meeting); !saved) {
    edits.unlock();
    meeting_log()->warn("could not save the recorded meeting: {} id={}", saved.error(), id);
    const std::string text = recording_failure_text(saved.error());
    clear_active(*state);
    keep_failed_recording(*state, id, text);
    send_meetings(app);
    return Err(text);
  }
  // Released before the job is handed over, because process_job takes the same lock for its own
  // saves.
  edits.unlock();
  meeting_log()->info("meeting recorded; processing id={} ms={}", id, ms);
  // The job holds its own shared pointer to the state. The slot stays occupied until process_job
  // clears it, so no other meeting can be processed meanwhile.
  seams().run_blocking([app, state, id] { process_job(app, state, id); });
  send_meetings(app);
  return reply_state(app, *state);
}

// The effect depends on the stage: a meeting being recorded is thrown away with its audio, while
// one being processed is only told to stop and stays in the list.
StateReply cancel(AppHandle* app, const std::shared_ptr<AppState>& state) {
  if (!vocira_core::settings::meetings_enabled()) return Err(std::string(kOff));
  std::uint64_t id = 0;
  records::MeetingStage stage{};
  CancelFlag flag;
  {
    auto guard = state->meeting.lock.lock();
    const auto& slot = state->meeting.value;
    if (!slot) return Err(std::string("No meeting is in progress."));
    id = slot->id;
    stage = slot->stage;
    flag = slot->cancel;
  }
  if (stage != records::MeetingStage::Recording) {
    // The job notices the flag at its next check, so the reply can still show the meeting as
    // running. The job itself then clears the slot and records kStopped.
    flag->store(true);
  } else {
    std::optional<vocira_audio::wav::FileRecorder> recorder;
    {
      auto guard = state->meeting_recorder.lock.lock();
      recorder.swap(state->meeting_recorder.value);
    }
    if (recorder) recorder->discard();
    clear_active(*state);
    discard_meeting(*state, id);
    meeting_log()->info("meeting cancelled while recording id={}", id);
    send_meetings(app);
  }
  return reply_state(app, *state);
}

StateReply retry(AppHandle* app, const std::shared_ptr<AppState>& state, std::uint64_t id) {
  if (!vocira_core::settings::meetings_enabled()) return Err(std::string(kOff));
  if (slot_taken(*state)) return Err(std::string(kBusy));
  auto edits = lock_edits();
  auto meeting = state->meetings.load(id);
  if (!meeting) return Err(std::string(kGone));
  // Only the store's own file of this meeting is ever read.
  std::error_code ec;
  // Both are required: process() clears the stored path once it has deleted the audio, and the
  // file may also have been removed from outside.
  if (!meeting->audio_path || !fs::is_regular_file(state->meetings.audio_path(id), ec)) {
    return Err(std::string(kNotKept));
  }
  meeting->status = MeetingStatus::Transcribing;
  meeting->error.reset();
  if (auto saved = state->meetings.save(*meeting); !saved) return Err(saved.error());
  // The job saves under this lock too, so it is released before the job can start.
  edits.unlock();
  if (!occupy(*state, id, records::MeetingStage::Transcribing)) return Err(std::string(kBusy));
  seams().run_blocking([app, state, id] { process_job(app, state, id); });
  send_meetings(app);
  return reply_state(app, *state);
}

StateReply resummarize(AppHandle* app, const std::shared_ptr<AppState>& state, std::uint64_t id) {
  if (auto available = commands::summaries_available(); !available) return Err(available.error());
  if (slot_taken(*state)) return Err(std::string(kBusy));
  auto meeting = state->meetings.load(id);
  if (!meeting) return Err(std::string(kGone));
  // A meeting that failed or is unfinished may have no complete transcript to summarize.
  if (meeting->status != MeetingStatus::Done) return Err(std::string("Wait until this meeting has finished processing."));
  // Asks for a summarizer only to learn whether one is available; the job fetches its own later.
  if (!state->settings().meeting_summaries || !seams().summarizer(state->models_dir)) {
    return Err(std::string("Turn on meeting summaries and download the model first."));
  }
  // Another command may have filled the slot since the check at the top.
  if (!occupy(*state, id, records::MeetingStage::Summarizing)) return Err(std::string(kBusy));
  seams().run_blocking([app, state, id] { summarize_job(app, state, id); });
  send_meetings(app);
  return reply_state(app, *state);
}

// Closes a running recording before the app exits and leaves the processing to the next start. It
// does nothing for a meeting in any other stage. The file is closed on the calling thread, so it
// is complete when this returns.
void finish_for_quit(AppState& state) {
  std::uint64_t id = 0;
  {
    auto guard = state.meeting.lock.lock();
    auto& slot = state.meeting.value;
    if (!slot || slot->stage != records::MeetingStage::Recording) return;
    id = slot->id;
  }
  std::optional<vocira_audio::wav::FileRecorder> recorder;
  {
    auto guard = state.meeting_recorder.lock.lock();
    recorder.swap(state.meeting_recorder.value);
  }
  clear_active(state);
  if (!recorder) return;
  auto file = seams().stop_recorder(*recorder);
  if (!file) {
    meeting_log()->warn("the meeting recording failed at quit: {} id={}", file.error().message(), id);
    keep_failed_recording(state, id, recording_failure_text(file.error().message()));
    return;
  }
  const auto ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(file->duration).count());
  // The same minimum as in stop() applies, so quitting just after a start leaves no entry.
  if (ms < kMinRecordingMs) {
    discard_meeting(state, id);
    return;
  }
  auto edits = lock_edits();
  auto meeting = state.meetings.load(id);
  if (!meeting) meeting = fresh_meeting(id);
  meeting->duration_ms = ms;
  // Failed together with kProcessAtStart is the mark process_left_recording looks for. If that
  // text changes, meetings saved with the old one are no longer picked up on their own.
  meeting->status = MeetingStatus::Failed;
  meeting->error = std::string(kProcessAtStart);
  meeting->audio_path = state.meetings.audio_path(id);
  if (auto saved = state.meetings.save(*meeting); !saved) {
    meeting_log()->warn("could not save the meeting at quit: {} id={}", saved.error(), id);
    return;
  }
  meeting_log()->info("meeting recording closed at quit; processed at the next start id={} ms={}", id,
                      meeting->duration_ms);
}

void process_left_recording(AppHandle* app, const std::shared_ptr<AppState>& state) {
  if (!vocira_core::settings::meetings_enabled()) return;
  for (const auto& meeting : state->meetings.list()) {
    // Meetings that failed for another reason wait until the user tries again.
    if (meeting.status != MeetingStatus::Failed || meeting.error != kProcessAtStart) continue;
    meeting_log()->info("processing the meeting recorded before the last quit id={}", meeting.id);
    if (auto started = retry(app, state, meeting.id); !started) {
      meeting_log()->warn("could not process the meeting left by the last quit: {} id={}", started.error(), meeting.id);
    }
    // One meeting per start is enough work: retry fills the slot, so a second would be refused as
    // busy. If two carry the mark, the second keeps it for a later start.
    return;
  }
}

}  // namespace vocira_desktop_lib::meeting
