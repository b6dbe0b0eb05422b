// The blocking jobs of a meeting: processing a recording (transcript,
// speaker labels, notes) and writing new notes for a finished meeting.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <system_error>

#include "meeting_internal.hpp"
#include "vocira/audio/wav_repair.hpp"
#include "vocira/core/history.hpp"
#include "vocira/core/languages.hpp"
#include "vocira/core/log.hpp"
#include "vocira/core/switches.hpp"
#include "vocira/desktop/meeting.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/diarize/helper_diarizer.hpp"
#include "vocira/stt/long_audio.hpp"

namespace vocira_desktop_lib::meeting {

namespace {

namespace fs = std::filesystem;
using vocira_core::Err;
using vocira_core::meeting::Meeting;
using vocira_core::meeting::MeetingStatus;
using Clock = std::chrono::steady_clock;
using SummaryKind = vocira_core::meeting::SummaryState::Kind;

// Uses the steady clock, so a change of the system time during a job cannot distort the figure or
// make it negative.
std::uint64_t ms_since(Clock::time_point began) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
}

// The length of a recording of ours (16 kHz, 16-bit mono after a 44-byte
// header, so 32 bytes a millisecond); 0 when the file cannot be measured.
std::uint64_t recording_ms(const fs::path& wav) {
  constexpr std::uint64_t kHeaderBytes = 44;
  constexpr std::uint64_t kBytesPerMs = 32;
  std::error_code ec;
  const std::uint64_t bytes = fs::file_size(wav, ec);
  // A file shorter than its header must stop here, because the unsigned subtraction below would
  // wrap to a huge length. A file of 32044 bytes gives 32000 / 32 = 1000 ms.
  if (ec || bytes < kHeaderBytes) return 0;
  return (bytes - kHeaderBytes) / kBytesPerMs;
}

// The setting trimmed and lower-cased; none for automatic detection.
std::optional<std::string> language_of(const vocira_core::Settings& settings) {
  // " EN " becomes "en", and "Auto" gives none because the comparison follows the lower-casing.
  // The lambdas take unsigned char since the cctype functions are undefined for negative values.
  std::string code = settings.language;
  const auto not_space = [](unsigned char c) { return !std::isspace(c); };
  code.erase(code.begin(), std::find_if(code.begin(), code.end(), not_space));
  // base() turns the reverse iterator into the place just after the last character that is not a
  // space.
  code.erase(std::find_if(code.rbegin(), code.rend(), not_space).base(), code.end());
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
  if (code.empty() || code == "auto") return std::nullopt;
  return code;
}

// Copies the flag out under the lock, so a job can poll it without locking the slot again. It is
// the flag that cancel() sets. Null means the slot is empty, and the jobs then give up.
CancelFlag slot_cancel_flag(AppState& state) {
  auto guard = state.meeting.lock.lock();
  if (!state.meeting.value) return nullptr;
  return state.meeting.value->cancel;
}

// The engine dictation uses (one model, mapped once); a newly loaded one is
// kept for dictation only when dictation runs on this computer.
vocira_core::Result<pipeline::EnginePtr> meeting_engine(AppState& state, const vocira_core::Settings& settings) {
  return state.engine.get(
      "local:" + settings.local_model, [&] { return pipeline::load_engine(state.models_dir, settings.local_model); },
      settings.engine == vocira_core::settings::EngineKind::Local);
}

// Everything of processing that can fail; the caller records the failure.
vocira_core::Result<void, vocira_core::Error> process(AppHandle* app, AppState& state, std::uint64_t id) {
  // Runs transcription, speaker labels and notes in that order and saves before each next stage.
  // When a later stage fails, process_job reloads the file and changes only status and error, so
  // the transcript already saved is kept.
  const CancelFlag flag = slot_cancel_flag(state);
  if (!flag) return Err(std::string("meeting vanished"));
  auto loaded = state.meetings.load(id);
  if (!loaded) return Err(std::string(kGone));
  Meeting meeting = std::move(*loaded);
  if (!meeting.audio_path) return Err(std::string("no recording to process"));
  // Whatever the file names, only the store's own recording is read.
  const fs::path wav = state.meetings.audio_path(id);
  // The settings are taken once, so a change made during a long job does not mix two
  // configurations in one meeting.
  const auto settings = state.settings();
  emit_current_state(app, state, records::MeetingStage::Transcribing, 0);
  const vocira_core::CancelFn cancelled = [flag] { return flag->load(); };

  auto engine = meeting_engine(state, settings);
  if (!engine) return Err(engine.error());
  // A recording cut off by a crash still says it holds no samples, and its
  // meeting never learnt its length.
  if (auto repaired = vocira_audio::wav::repair_sizes(wav); repaired && *repaired) {
    meeting_log()->info("repaired the header of a recording that was not finished id={}", id);
  }
  // A length measured when the recording stopped is kept. Only a missing one is worked out, from
  // the file's size and not from its header.
  if (meeting.duration_ms == 0) meeting.duration_ms = recording_ms(wav);

  vocira_core::engine::TranscribeOptions options;
  options.language = vocira_core::languages::speech_model_code(settings.language);
  options.prompt = settings.vocabulary_prompt();
  auto began = Clock::now();
  auto segments = vocira_stt::long_audio::transcribe_file_windowed(
      **engine, wav, options, kWindow,
      [app, &state](std::uint8_t p) { emit_current_state(app, state, records::MeetingStage::Transcribing, p); },
      cancelled);
  if (!segments) return Err(segments.error());
  meeting_log()->info("meeting transcribed id={} ms={} segments={}", id, ms_since(began), segments->size());

  // Gives each segment an empty speaker entry so both lists have the same length. It has to come
  // before the move below, after which the size can no longer be relied on.
  meeting.speakers.assign(segments->size(), std::nullopt);
  meeting.segments = std::move(*segments);
  meeting.transcriber = (*engine)->id();
  meeting.status = MeetingStatus::Diarizing;
  if (auto saved = save_keeping_edits(state, meeting); !saved) return Err(saved.error());
  emit_current_state(app, state, records::MeetingStage::Diarizing, 0);

  // Having no diarizer is not a failure: the meeting goes on without speaker labels and is marked
  // unavailable.
  if (auto setup = diarizer_setup(state)) {
    vocira_diarize::HelperDiarizer diarizer(setup->helper, setup->model_dir);
    meeting.diarizer = diarizer.id();
    began = Clock::now();
    auto turns = diarizer.diarize(
        wav, {},
        [app, &state](std::uint8_t p) { emit_current_state(app, state, records::MeetingStage::Diarizing, p); },
        cancelled);
    // Only a cancel ends the whole job here. Any other diarization error is noted in the meeting,
    // and the notes are still written from the transcript.
    if (turns) {
      meeting_log()->info("meeting diarized id={} ms={} turns={}", id, ms_since(began), turns->size());
      meeting.apply_turns(std::move(*turns));
    } else if (turns.error().is_cancelled()) {
      return Err(turns.error());
    } else {
      meeting_log()->warn("diarization failed: {} id={}", turns.error().text, id);
      meeting.diarization = vocira_core::meeting::DiarizationState::failed(error_text(turns.error().text));
    }
  } else {
    meeting.diarization = vocira_core::meeting::DiarizationState::unavailable();
    // A meeting that is processed again may still name the diarizer of an earlier run.
    meeting.diarizer.reset();
  }

  meeting.status = MeetingStatus::Summarizing;
  if (auto saved = save_keeping_edits(state, meeting); !saved) return Err(saved.error());
  emit_current_state(app, state, records::MeetingStage::Summarizing, 0);
  // An error here means the user cancelled; a summary that failed for another reason is recorded
  // in the meeting and the job carries on to Done.
  if (auto summary = run_summary(app, state, meeting, settings, flag); !summary) return summary;

  meeting.status = MeetingStatus::Done;
  // Clears what an earlier failed run left, since a retried meeting passes through here too.
  meeting.error.reset();
  // The meeting forgets its audio only when the removal reported no error. From then on retry
  // answers kNotKept. If the removal fails, the path stays and the recording can still be
  // processed again.
  if (!settings.keep_meeting_audio) {
    std::error_code ec;
    fs::remove(wav, ec);
    if (ec) {
      meeting_log()->warn("could not delete meeting audio: {} id={}", ec.message(), id);
    } else {
      meeting.audio_path.reset();
    }
  }
  if (auto saved = save_keeping_edits(state, meeting); !saved) return Err(saved.error());
  return {};
}

}  // namespace

std::shared_ptr<spdlog::logger> meeting_log() { return vocira_core::log::logger("vocira_desktop_lib::meeting"); }

// Reads the file anew and leaves the copy alone if that fails. It takes no lock itself:
// save_keeping_edits calls it while holding the edit lock, which cannot be taken twice by one
// thread.
void take_user_edits(AppState& state, Meeting& meeting) {
  const auto stored = state.meetings.load(meeting.id);
  if (!stored) return;
  // The jobs never name a meeting or its speakers; only the user does.
  if (stored->title_source == vocira_core::meeting::TitleSource::User) {
    meeting.title = stored->title;
    meeting.title_source = stored->title_source;
  }
  meeting.speaker_names = stored->speaker_names;
}

std::unique_lock<std::mutex> lock_edits() {
  // One mutex serves all meetings, created at the first call. It is not recursive, so code that
  // holds it must save through the store directly, as process_job does, and not through
  // save_keeping_edits.
  static std::mutex mutex;
  return std::unique_lock<std::mutex>(mutex);
}

vocira_core::Status save_keeping_edits(AppState& state, Meeting& meeting) {
  // The lock covers both the reading of the user's edits and the save; an edit made between the
  // two would otherwise be overwritten. The caller's copy receives the edits as well.
  auto edits = lock_edits();
  take_user_edits(state, meeting);
  return state.meetings.save(meeting);
}

// Puts the outcome in meeting.summary and leaves the saving to the caller. Success is returned for
// finished, failed and unavailable notes alike, so callers have to look at the summary's kind;
// only a cancel is an error.
vocira_core::Result<void, vocira_core::Error> run_summary(AppHandle* app, AppState& state, Meeting& meeting,
                                                          const vocira_core::Settings& settings,
                                                          const CancelFlag& cancel) {
  std::optional<SummarizerSetup> setup;
  // The setup stays empty when summaries are switched off, when memory is too small or when no
  // summarizer is found. All three end as unavailable.
  if (settings.meeting_summaries && vocira_core::settings::above_memory_floor()) {
    setup = seams().summarizer(state.models_dir);
  }
  if (!setup) {
    meeting.summary = vocira_core::meeting::SummaryState::unavailable();
    return {};
  }
  const auto began = Clock::now();
  auto generated = setup->summarizer->summarize(
      meeting.neutral_transcript(), language_of(settings),
      [app, &state](std::uint8_t p) { emit_current_state(app, state, records::MeetingStage::Summarizing, p); },
      [cancel] { return cancel->load(); });
  if (!generated) {
    if (generated.error().is_cancelled()) return Err(generated.error());
    meeting_log()->warn("summarizing failed: {} id={}", generated.error().text, meeting.id);
    meeting.summary = vocira_core::meeting::SummaryState::failed(error_text(generated.error().text));
    return {};
  }
  const auto ms = ms_since(began);
  meeting_log()->info("meeting summarized id={} ms={} chunks={}", meeting.id, ms, generated->chunks);
  // A title the user gave meanwhile must win over the generated one.
  take_user_edits(state, meeting);
  meeting.apply_summary(*generated, setup->model_id, vocira_core::history::now_ms(), ms);
  return {};
}

// Runs as a blocking job while the slot is occupied, and clears the slot whether processing worked
// or not; otherwise later starts would be answered with kBusy. The clearing comes before the final
// messages, so they no longer describe this job as running.
void process_job(AppHandle* app, const std::shared_ptr<AppState>& state, std::uint64_t id) {
  auto done = process(app, *state, id);
  clear_active(*state);
  if (!done) {
    meeting_log()->error("meeting processing failed: {} id={}", done.error().text, id);
    auto edits = lock_edits();
    // Loads the stored meeting again, because the copy process() worked on is gone. If the file
    // was deleted meanwhile, nothing is written, so the meeting does not come back.
    if (auto meeting = state->meetings.load(id)) {
      meeting->status = MeetingStatus::Failed;
      meeting->error = done.error().is_cancelled() ? std::string(kStopped) : error_text(done.error().text);
      (void)state->meetings.save(*meeting);
    }
  }
  send_meetings(app);
  send_current_state(app, *state);
}

void summarize_job(AppHandle* app, const std::shared_ptr<AppState>& state, std::uint64_t id) {
  // The steps sit in a lambda so that each early return reaches the same clean-up below.
  auto run = [&]() -> vocira_core::Result<void, vocira_core::Error> {
    const CancelFlag flag = slot_cancel_flag(*state);
    if (!flag) return Err(std::string("meeting vanished"));
    auto loaded = state->meetings.load(id);
    if (!loaded) return Err(std::string(kGone));
    Meeting meeting = std::move(*loaded);
    // Kept because run_summary overwrites the summary even when it produces no notes.
    const auto previous = meeting.summary;
    meeting.status = MeetingStatus::Summarizing;
    meeting.error.reset();
    if (auto saved = save_keeping_edits(*state, meeting); !saved) return Err(saved.error());
    send_meetings(app);
    if (auto summary = run_summary(app, *state, meeting, state->settings(), flag); !summary) return summary;
    // Notes that could not be rewritten stay as they were; the meeting's
    // error tells why no new ones came.
    if (meeting.summary.kind != SummaryKind::Done && previous.kind == SummaryKind::Done) {
      // Only a failed attempt leaves a message. If summaries were merely unavailable, the old
      // notes return without an error.
      if (meeting.summary.kind == SummaryKind::Failed) meeting.error = meeting.summary.message;
      meeting.summary = previous;
    }
    meeting.status = MeetingStatus::Done;
    if (auto saved = save_keeping_edits(*state, meeting); !saved) return Err(saved.error());
    return {};
  };
  auto done = run();
  clear_active(*state);
  if (!done) {
    meeting_log()->warn("re-summarizing failed: {} id={}", done.error().text, id);
    auto edits = lock_edits();
    if (auto meeting = state->meetings.load(id)) {
      // Goes back to Done rather than Failed: the transcript is still good, and resummarize
      // accepts only meetings that are Done.
      meeting->status = MeetingStatus::Done;
      std::string why = done.error().is_cancelled() ? std::string(kStopped) : error_text(done.error().text);
      // The file still holds the earlier summary, as the first save above changed the status but
      // not the notes. Finished notes stay and the reason goes into error; otherwise the summary
      // itself carries the reason.
      if (meeting->summary.kind == SummaryKind::Done) {
        meeting->error = std::move(why);
      } else {
        meeting->summary = vocira_core::meeting::SummaryState::failed(std::move(why));
      }
      (void)state->meetings.save(*meeting);
    }
  }
  send_meetings(app);
  send_current_state(app, *state);
}

}  // namespace vocira_desktop_lib::meeting
