// Meetings from the first click to their notes: the live state of the
// running meeting, the recording commands, and the processing job that
// transcribes a recording in windows, labels its speakers through the
// diarization helper and writes its notes.
//
// One meeting at a time occupies AppState::meeting; every command that starts
// something refuses while it is occupied. The jobs keep their own copy of the
// meeting and save it whole at each stage, taking the user's edits made
// meanwhile (title, speaker names) from the file first.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vocira/audio/file_recorder.hpp"
#include "vocira/core/engine.hpp"
#include "vocira/core/meeting.hpp"
#include "vocira/core/result.hpp"
#include "vocira/core/settings.hpp"
#include "vocira/desktop/app_handle.hpp"
#include "vocira/desktop/dispatcher.hpp"
#include "vocira/desktop/meeting_slot.hpp"
#include "vocira/desktop/records.hpp"

namespace vocira_desktop_lib {
class AppState;
}

namespace vocira_desktop_lib::meeting {

// Recordings shorter than this are dropped on stop.
inline constexpr std::uint64_t kMinRecordingMs = 2000;
// Live state while recording goes out this often.
inline constexpr std::chrono::milliseconds kTick{200};
// Meetings are transcribed in windows of this length.
inline constexpr std::chrono::seconds kWindow{600};
// Stored errors longer than this (in bytes) are cut.
inline constexpr std::size_t kMaxErrorBytes = 160;

// A recording starts only with this much free space in the meetings folder
// (about half an hour of audio).
inline constexpr std::uint64_t kMinFreeBytes = 64ull << 20;

inline constexpr std::string_view kOff = "Meetings aren't available in this build.";
inline constexpr std::string_view kNoSpace =
    "There isn't enough free disk space to record a meeting. Free at least 64 MB and try again.";
inline constexpr std::string_view kBusy = "A meeting is already in progress.";
inline constexpr std::string_view kGone = "That meeting is gone.";
inline constexpr std::string_view kStopped = "Stopped before finishing.";
inline constexpr std::string_view kDiskFull = "The disk is full";
// Left on a meeting whose recording an orderly quit closed; the next start
// processes it.
inline constexpr std::string_view kProcessAtStart =
    "Vocira quit while recording this meeting. It is processed when Vocira starts again.";
inline constexpr std::string_view kNotKept =
    "The recording for this meeting was not kept, so it can't be processed again.";

// Where the speaker labeller is: its program and the speaker-model folder.
struct DiarizerSetup {
  std::filesystem::path helper;
  std::filesystem::path model_dir;
};

// A notes writer for the installed summary model and the id stored with
// its notes.
struct SummarizerSetup {
  std::shared_ptr<vocira_core::meeting::Summarizer> summarizer;
  std::string model_id;
};

// What meetings reach outside this process. The program keeps the real ones;
// tests script them.
struct Seams {
  // Starts recording into `path` from `device` (none: the system default).
  // `on_write_failed` is called from the writer thread when the file can no
  // longer be written (a full disk).
  std::function<vocira_core::Result<vocira_audio::wav::FileRecorder, vocira_audio::AudioError>(
      std::optional<std::string> device, std::filesystem::path path,
      vocira_audio::wav::FileRecorder::WriteFailed on_write_failed)>
      start_recorder;
  // Closes the file (default: FileRecorder::stop).
  std::function<vocira_core::Result<vocira_audio::wav::RecordedFile, vocira_audio::AudioError>(
      vocira_audio::wav::FileRecorder& recorder)>
      stop_recorder;
  // The helper program and installed speaker models, or none.
  std::function<std::optional<DiarizerSetup>(const std::filesystem::path& models_dir)> diarizer_setup;
  // The summary model when it is downloaded and the machine can run it.
  std::function<std::optional<SummarizerSetup>(const std::filesystem::path& models_dir)> summarizer;
  // Runs a job on the pool for blocking work (default: a detached thread).
  std::function<void(std::function<void()>)> run_blocking;
  // Starts the ticker thread (default: a detached thread).
  std::function<void(std::function<void()>)> spawn;
};
// Installs seams; unset members keep their defaults.
void set_seams(Seams seams);
Seams seams();

// ---- the live state ----

// The running meeting's live state with both availability flags. Takes the
// meeting lock, and inside it the meeting recorder lock.
records::MeetingState current_state(AppState& state);
// The state with no meeting and nothing available (meetings switched off).
records::MeetingState empty_state();
// Stores a new stage and percent in the slot and sends the live state; does
// nothing when the slot is empty or already holds both.
void emit_current_state(AppHandle* app, AppState& state, records::MeetingStage stage, std::uint8_t percent);
// Sends the live state as "vocira://meeting" (app may be null).
void send_current_state(AppHandle* app, AppState& state);
// Sends the reload signal "vocira://meetings" (app may be null).
void send_meetings(AppHandle* app);
// Empties the running-meeting slot.
void clear_active(AppState& state);
// The running meeting's id, if any.
std::optional<std::uint64_t> active_id(const AppState& state);

// The default speaker-labeller lookup: the helper program, then the
// installed speaker models.
std::optional<DiarizerSetup> find_diarizer(const std::filesystem::path& models_dir);
std::optional<DiarizerSetup> diarizer_setup(const AppState& state);
// The error as stored in a meeting: whole when it names a missing download
// or is at most kMaxErrorBytes long; else its first 160 characters and "…".
std::string error_text(std::string_view error);

// ---- orchestration (command bodies reply MeetingState or an error text) ----

vocira_core::Result<records::MeetingState> start(AppHandle* app, const std::shared_ptr<AppState>& state);
vocira_core::Result<records::MeetingState> stop(AppHandle* app, const std::shared_ptr<AppState>& state);
vocira_core::Result<records::MeetingState> cancel(AppHandle* app, const std::shared_ptr<AppState>& state);
vocira_core::Result<records::MeetingState> retry(AppHandle* app, const std::shared_ptr<AppState>& state,
                                                 std::uint64_t id);
vocira_core::Result<records::MeetingState> resummarize(AppHandle* app, const std::shared_ptr<AppState>& state,
                                                       std::uint64_t id);

// The blocking jobs after a recording or retry, and of a re-summary; the
// slot must hold the meeting. They empty the slot when they end.
void process_job(AppHandle* app, const std::shared_ptr<AppState>& state, std::uint64_t id);
void summarize_job(AppHandle* app, const std::shared_ptr<AppState>& state, std::uint64_t id);

// Writes the notes into `meeting`, or marks them unavailable; fails only
// when cancelled.
vocira_core::Result<void, vocira_core::Error> run_summary(AppHandle* app, AppState& state,
                                                          vocira_core::meeting::Meeting& meeting,
                                                          const vocira_core::Settings& settings,
                                                          const CancelFlag& cancel);

// Start-up repair of the meetings folder: unfinished meetings become failed,
// and the recording headers of meetings cut off while recording are
// repaired so a retry reads everything that reached the disk, their length
// taken from it. Then fills the meetings list's cache on the blocking pool;
// `state` must outlive it.
void sweep(AppState& state);

// The program is quitting: a running recording is stopped, its file
// finished and its meeting left for the next start (kProcessAtStart).
void finish_for_quit(AppState& state);
// At start, after the sweep: processes the meeting a quit left (one; the
// slot holds one meeting at a time).
void process_left_recording(AppHandle* app, const std::shared_ptr<AppState>& state);
// The text stored for a recording that failed with `error`.
std::string recording_failure_text(std::string_view error);

}  // namespace vocira_desktop_lib::meeting
