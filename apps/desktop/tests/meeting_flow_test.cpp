// Meetings from start to notes with a scripted microphone, a scripted speech
// engine, small helper programs in place of the diarizer and a scripted
// notes writer: stages and events, the 2 s rule, cancel in each stage,
// retry, re-summary, and the user's edits made while a job runs.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "../../../libs/vocira-audio/tests/unit/fake_backend.hpp"
#include "fake_app.hpp"
#include "small_disk.hpp"
#include "temp_dir.hpp"
#include "test_wav.hpp"
#include "vocira/audio/wav_repair.hpp"
#include "vocira/core/meeting_text.hpp"
#include "vocira/core/switches.hpp"
#include "vocira/desktop/meeting.hpp"
#include "vocira/desktop/meeting_views.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::meeting {
namespace {

namespace fs = std::filesystem;
namespace core = vocira_core::meeting;
using testing::FakeApp;
using vocira_test::TempDir;
using namespace std::chrono_literals;

// Opens when the test says so; a job waiting on it can also be cancelled.
class Gate {
 public:
  // The flag is set under the lock and all waiters are woken, so a job already inside pass() goes
  // on at once.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Marks the gate reached and waits until it opens or `cancel` answers true.
  void pass(const vocira_core::CancelFn& cancel = {}) {
    std::unique_lock lock(mutex_);
    reached_ = true;
    // Wakes wait_reached(). A cancel does not signal the condition variable, so the wait below
    // looks at `cancel` again every 10 ms.
    cv_.notify_all();
    while (!open_ && !(cancel && cancel())) cv_.wait_for(lock, 10ms);
  }
  // Lets a test go on only once a job is inside the gated step. A failed ASSERT here leaves this
  // method but not the calling test.
  void wait_reached() {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return reached_; }));
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  // Open from the start, so jobs run straight through unless a test closes the gate before they
  // get there.
  bool open_ = true;
  // Never set back, so wait_reached() reports the first pass only; after that it returns at once.
  bool reached_ = false;

 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
};

// One segment per window, "Hello there. General Kenobi." at its start.
class ScriptedTranscriber : public vocira_core::engine::Transcriber {
 public:
  // The name the tests expect in the meeting's transcriber field and as the key of the kept
  // engine.
  std::string id() const override { return "local:small"; }
  vocira_core::Result<std::vector<core::TimedSegment>, vocira_core::Error> transcribe_timed(
      std::span<const float> samples, const vocira_core::engine::TranscribeOptions&) override {
    // Counted before the gate, so a call held there is already included.
    ++calls;
    gate.pass();
    // Samples are at 16 kHz, so 16 make a millisecond. 16000 samples give 1000 ms, split into
    // "Hello there." from 0 to 500 and "General Kenobi." from 500 to 1000.
    const auto ms = samples.size() / 16;
    return std::vector<core::TimedSegment>{{0, ms / 2, "Hello there."}, {ms / 2, ms, "General Kenobi."}};
  }
  // The dictation path. It neither waits at the gate nor counts as a call, so it can finish while
  // a meeting is held in transcribe_timed.
  vocira_core::Result<std::string, vocira_core::Error> transcribe(
      std::span<const float>, const vocira_core::engine::TranscribeOptions&) override {
    return std::string("Hello there.");
  }
  std::atomic<int> calls{0};
  Gate gate;
};

class ScriptedSummarizer : public core::Summarizer {
 public:
  vocira_core::Result<core::GeneratedSummary, vocira_core::Error> summarize(
      std::string_view transcript, const std::optional<std::string>&, const vocira_core::ProgressFn& progress,
      const vocira_core::CancelFn& cancel) override {
    // Counted on entry, so failed and cancelled runs are included; the re-summary test waits on
    // this number.
    ++calls;
    progress(50);
    // Passes the cancel function on, so a cancelled job leaves a closed gate within about 10 ms.
    gate.pass(cancel);
    // Checked before `fail`, so a cancelled run reports the cancel and not a model error.
    if (cancel()) return vocira_core::Err(vocira_core::Error::cancelled());
    if (fail) return vocira_core::Err(std::string("the model ran out of memory"));
    seen = std::string(transcript);
    // The title "Greetings" becomes the meeting's title unless the user has given one.
    return core::GeneratedSummary{"- Speaker 1 greets.\n- **Speaker 2** answers.", std::string("Greetings"), 1};
  }
  std::atomic<int> calls{0};
  // Atomic because the test thread changes it while jobs read it on their own threads.
  std::atomic<bool> fail{false};
  std::string seen;
  Gate gate;
};

// Helper programs speaking the diarizer's line protocol.
std::string helper_body(const std::string& kind) {
  // Speaker A covers 0 to 500 ms and B 500 to 3000 ms. With the 1 s of audio that record()
  // delivers, the transcriber's two segments fall on A and B in turn.
  const std::string result =
      R"({"type":"result","segments":[{"startMs":0,"endMs":500,"speaker":"A"},{"startMs":500,"endMs":3000,"speaker":"B"}]})";
  // Each script first reads its standard input to the end, so it answers only after the parent has
  // closed that pipe.
  if (kind == "result") return "cat > /dev/null\necho '{\"type\":\"progress\",\"percent\":40}'\necho '" + result + "'";
  // Reports the failure in words on the pipe and also by its exit code. A kind other than "result"
  // and "error" falls through to the script that hangs.
  if (kind == "error") return "cat > /dev/null\necho '{\"type\":\"error\",\"message\":\"no speech found\"}'\nexit 1";
  // hang: reports progress, then never answers
  return "cat > /dev/null\necho '{\"type\":\"progress\",\"percent\":5}'\nexec sleep 60";
}

// Runs the real meeting code against a temporary folder, with the seams swapped for scripted
// parts. Jobs run on real threads that are joined only by finish_jobs(), so a test can look at a
// meeting while it is being processed. What a stage does is steered through the gates and the
// plain members below, which the seams read at the moment they are called.
class MeetingFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the first question about the switch, since the answer is settled once per
    // process; if something has asked earlier, the tests are skipped.
    setenv("VOCIRA_MEETINGS", "1", 1);
    if (!vocira_core::settings::meetings_enabled()) GTEST_SKIP() << "meetings were settled off in this process";
    auto created = AppState::create(Folders{dir.path() / "config", dir.path() / "data"}, {});
    ASSERT_TRUE(created);
    state = *created;
    services = commands::Services{&app, state, nullptr};
    // Summaries are turned on for all tests here; a test without notes turns them off again.
    auto settings = state->settings();
    settings.meeting_summaries = true;
    write_settings(settings);

    // Mono at 16 kHz, so 16000 delivered samples are one second of recording.
    backend->devices_list = {{"mic-1", std::string("Desk Mic"), true, {1, 16000, vocira_audio::SampleFormat::F32}}};
    backend->default_id = "mic-1";
    helper = dir.path() / "helper.sh";
    use_helper("result");

    Seams seams;
    seams.start_recorder = [this](std::optional<std::string> device, fs::path path,
                                  vocira_audio::wav::FileRecorder::WriteFailed on_write_failed) {
      // Noted before the attempt, so a device that fails to open is listed as well.
      started_devices.push_back(device.value_or("(default)"));
      return vocira_audio::wav::FileRecorder::start(std::move(device), std::move(path), backend,
                                                    std::move(on_write_failed));
    };
    seams.stop_recorder = [this](vocira_audio::wav::FileRecorder& recorder)
        -> vocira_core::Result<vocira_audio::wav::RecordedFile, vocira_audio::AudioError> {
      // The real recorder stops first, so the file on disk is finished even when the test has this
      // seam report an error afterwards.
      auto file = recorder.stop();
      if (!file) return file;
      if (close_error) return vocira_core::Err(vocira_audio::AudioError::other(*close_error));
      // Replaces the measured length, so a meeting of 3 s needs no 3 s of audio. The file itself
      // keeps its true length.
      if (recorded) file->duration = *recorded;
      return file;
    };
    seams.diarizer_setup = [this](const fs::path&) -> std::optional<DiarizerSetup> {
      // No value stands for a diarizer that is not installed.
      if (!with_helper) return std::nullopt;
      return DiarizerSetup{helper, dir.path()};
    };
    seams.summarizer = [this](const fs::path&) -> std::optional<SummarizerSetup> {
      if (!with_summarizer) return std::nullopt;
      return SummarizerSetup{summarizer, "gemma-test@1"};
    };
    seams.run_blocking = [this](std::function<void()> job) {
      // The lock covers jobs that are started from more than one thread.
      std::lock_guard lock(jobs_mutex);
      jobs.emplace_back(std::move(job));
    };
    set_seams(std::move(seams));
    pipeline::Seams pipeline_seams;
    // Each load gives the same object, so a test can compare pointers and count calls on it.
    pipeline_seams.load_engine = [this](const fs::path&, const std::string&) -> vocira_core::Result<pipeline::EnginePtr> {
      return pipeline::EnginePtr(transcriber);
    };
    pipeline::set_seams(std::move(pipeline_seams));
  }

  void TearDown() override {
    // The gates open before the join, or a job still held at one would keep finish_jobs() waiting
    // for ever.
    transcriber->gate.open();
    summarizer->gate.open();
    finish_jobs();
    // Reset only after the jobs are joined, because the seams point into this fixture.
    set_seams({});
    pipeline::set_seams({});
  }

  // Replaces the settings in memory under their lock; jobs started later see the new ones.
  void write_settings(const vocira_core::Settings& settings) {
    auto guard = state->settings_store.lock.lock();
    state->settings_store.value = settings;
  }
  void use_helper(const std::string& kind) {
    // Overwrites the script at the same path, so a later speaker step runs the new kind.
    std::ofstream(helper) << "#!/bin/sh\n" << helper_body(kind) << "\n";
    fs::permissions(helper, fs::perms::owner_all);
  }
  void finish_jobs() {
    std::vector<std::thread> running;
    {
      std::lock_guard lock(jobs_mutex);
      // The threads are taken out under the lock and joined without it. A job that starts another
      // one needs the same lock and would otherwise block for ever.
      running.swap(jobs);
    }
    for (auto& job : running) job.join();
  }

  // Starts, feeds a little audio and stops as if `ms` had been recorded.
  records::MeetingState record(std::chrono::milliseconds ms) {
    // A refused start is reported with its message and ends here, so the calls below do not run
    // without a recorder.
    auto started = start(&app, state);
    EXPECT_TRUE(started) << started.error();
    if (!started) return {};
    // One second of sound, whatever length `ms` claims.
    backend->deliver(std::vector<float>(16000, 0.2f));
    // Set after the start and left in place, so it also applies to later recordings of the same
    // test until it is changed.
    recorded = ms;
    // Returns the state right after the stop; the processing goes on in a job until finish_jobs().
    auto stopped = stop(&app, state);
    EXPECT_TRUE(stopped) << stopped.error();
    return stopped ? *stopped : records::MeetingState{};
  }
  core::Meeting only_meeting() {
    auto all = state->meetings.list();
    EXPECT_EQ(all.size(), 1u);
    // Falls back to an empty meeting, so a wrong count shows as failed checks and not as a read
    // past the end.
    return all.empty() ? core::Meeting{} : all.front();
  }
  // Stage names of the "vocira://meeting" events in order, repeats folded.
  std::vector<std::string> stages_sent() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : app.events) {
      if (name != "vocira://meeting") continue;
      // A null stage means that no meeting is active and is listed as "none".
      const auto stage = nlohmann::json::parse(payload)["stage"];
      const std::string text = stage.is_null() ? "none" : stage.get<std::string>();
      // While recording, the same stage is sent again and again by the live tick, so only changes
      // are kept.
      if (out.empty() || out.back() != text) out.push_back(text);
    }
    return out;
  }
  // True when no meeting is active, which is the condition for starting another.
  bool slot_empty() { return !active_id(*state); }

  // Declared first and so destroyed last, after the state and the other members that use files in
  // it.
  TempDir dir;
  FakeApp app;
  std::shared_ptr<AppState> state;
  commands::Services services;
  std::shared_ptr<vocira_audio::testing::FakeBackend> backend = std::make_shared<vocira_audio::testing::FakeBackend>();
  std::shared_ptr<ScriptedTranscriber> transcriber = std::make_shared<ScriptedTranscriber>();
  std::shared_ptr<ScriptedSummarizer> summarizer = std::make_shared<ScriptedSummarizer>();
  fs::path helper;
  bool with_helper = true;
  bool with_summarizer = true;
  // When empty, the length measured by the recorder counts.
  std::optional<std::chrono::nanoseconds> recorded;
  // When set, stopping reports this error although the file has been closed properly.
  std::optional<std::string> close_error;
  // Each device asked for, in order, with "(default)" where none was named.
  std::vector<std::string> started_devices;
  std::mutex jobs_mutex;
  std::vector<std::thread> jobs;
};

TEST_F(MeetingFlow, RecordingBecomesALabelledTranscriptWithNotesAndEventsInOrder) {
  // Notes are written only above a certain amount of memory, so on a small machine the expected
  // end state could not be reached.
  if (!vocira_core::settings::above_memory_floor()) GTEST_SKIP() << "below the memory floor for notes";
  auto stopped = record(3s);
  EXPECT_EQ(stopped.stage, records::MeetingStage::Transcribing);
  const auto id = *stopped.id;
  EXPECT_TRUE(fs::exists(state->meetings.audio_path(id)));
  finish_jobs();

  const auto m = only_meeting();
  EXPECT_EQ(m.status, core::MeetingStatus::Done);
  // This is the length claimed in record(), while the segments follow the 1 s of audio in the
  // file.
  EXPECT_EQ(m.duration_ms, 3000u);
  EXPECT_EQ(m.transcriber, "local:small");
  EXPECT_EQ(m.diarizer, "helper:community-1");
  EXPECT_EQ(m.diarization, core::DiarizationState::done());
  ASSERT_EQ(m.segments.size(), 2u);
  // One speaker per segment, in segment order: 0 to 500 ms falls to A and 500 to 1000 ms to B.
  EXPECT_EQ(m.speakers, (std::vector<std::optional<std::string>>{std::string("A"), std::string("B")}));
  ASSERT_EQ(m.summary.kind, core::SummaryState::Kind::Done);
  EXPECT_EQ(m.summary.notes.model, "gemma-test@1");
  // The title comes from the summarizer, and the source below says so, which is what lets a name
  // from the user take precedence.
  EXPECT_EQ(m.title, "Greetings");
  EXPECT_EQ(m.title_source, core::TitleSource::Generated);
  EXPECT_FALSE(m.audio_path) << "audio is deleted unless kept";
  EXPECT_FALSE(fs::exists(state->meetings.audio_path(id)));
  EXPECT_TRUE(slot_empty());

  EXPECT_EQ(stages_sent(),
            (std::vector<std::string>{"recording", "transcribing", "diarizing", "summarizing", "none"}));
  // The page must hear of the end last, or it would keep showing a stage that is over.
  EXPECT_EQ(app.events.back().first, "vocira://meeting");
}

TEST_F(MeetingFlow, TwoSecondsIsTheShortestRecordingKept) {
  // Both sides of the limit: 1999 ms is dropped and 2000 ms is kept. The dropped case comes first,
  // so the list is still empty when the kept one is counted.
  const std::pair<std::chrono::milliseconds, bool> cases[] = {{1999ms, false}, {2000ms, true}};
  for (const auto& [ms, kept] : cases) {
    SCOPED_TRACE(ms.count());
    auto stopped = record(ms);
    const auto all = state->meetings.list();
    if (kept) {
      EXPECT_EQ(stopped.stage, records::MeetingStage::Transcribing);
      ASSERT_EQ(all.size(), 1u);
      EXPECT_EQ(all[0].duration_ms, 2000u);
      finish_jobs();
      EXPECT_EQ(state->meetings.list()[0].status, core::MeetingStatus::Done);
    } else {
      // A dropped recording answers with an empty state, not with an error.
      EXPECT_FALSE(stopped.id);
      EXPECT_FALSE(stopped.stage);
      EXPECT_TRUE(all.empty());
      EXPECT_TRUE(fs::is_empty(state->meetings.dir())) << "no WAV file is left";
      EXPECT_TRUE(slot_empty());
    }
  }
}

TEST_F(MeetingFlow, OneMeetingAtATime) {
  // Closed before the recording ends, so the job is held in its first window and the meeting stays
  // active for all the checks up to the open() below.
  transcriber->gate.close();
  auto stopped = record(3s);
  // From here on the job is known to be inside the transcriber.
  transcriber->gate.wait_reached();
  const auto busy = std::string(kBusy);
  EXPECT_EQ(start(&app, state).error(), busy);
  EXPECT_EQ(retry(&app, state, *stopped.id).error(), busy);
  if (vocira_core::settings::above_memory_floor()) {
    // Asked only where notes can run, as a different refusal could come first on a small machine.
    EXPECT_EQ(resummarize(&app, state, *stopped.id).error(), busy);
  }
  EXPECT_EQ(stop(&app, state).error(), "This meeting is already being processed.");
  EXPECT_EQ(commands::delete_meeting(services, *stopped.id).error(), "Stop or cancel this meeting first.");

  // A second, finished meeting with id 1000 shows that only the active one is protected from
  // deletion.
  core::Meeting other = core::new_meeting(1000);
  other.status = core::MeetingStatus::Done;
  ASSERT_TRUE(state->meetings.save(other));
  EXPECT_TRUE(commands::delete_meeting(services, 1000));
  EXPECT_FALSE(state->meetings.load(1000));
  transcriber->gate.open();
  finish_jobs();
  // Once the job has ended, stop and cancel are refused for the opposite reason: there is nothing
  // to act on.
  EXPECT_TRUE(slot_empty());
  EXPECT_EQ(stop(&app, state).error(), "No meeting is being recorded.");
  EXPECT_EQ(cancel(&app, state).error(), "No meeting is in progress.");
}

TEST_F(MeetingFlow, CancelWhileRecordingLeavesNothing) {
  ASSERT_TRUE(start(&app, state));
  // A tenth of a second, so there is sound in the file that the cancel has to remove.
  backend->deliver(std::vector<float>(1600, 0.1f));
  auto cancelled = cancel(&app, state);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->id);
  EXPECT_TRUE(state->meetings.list().empty());
  EXPECT_TRUE(fs::is_empty(state->meetings.dir()));
  EXPECT_TRUE(slot_empty());
}

// Cancelling while transcribing, diarizing (the helper hangs and must be
// killed and reaped) or summarising ends the meeting "Stopped before finishing.".
TEST_F(MeetingFlow, CancelInEachProcessingStage) {
  if (!vocira_core::settings::above_memory_floor()) GTEST_SKIP() << "below the memory floor for notes";
  for (const auto stage : {records::MeetingStage::Transcribing, records::MeetingStage::Diarizing,
                           records::MeetingStage::Summarizing}) {
    SCOPED_TRACE(static_cast<int>(stage));
    // Removes the meeting of the round before, since only_meeting() expects exactly one.
    for (const auto& m : state->meetings.list()) ASSERT_TRUE(state->meetings.remove(m.id));
    // Only the diarizing round gets the helper that never answers. Its script replaces the shell
    // with sleep, so the process to be killed is the helper itself and no child of it.
    use_helper(stage == records::MeetingStage::Diarizing ? "hang" : "result");
    if (stage == records::MeetingStage::Transcribing) transcriber->gate.close();
    if (stage == records::MeetingStage::Summarizing) summarizer->gate.close();
    record(3s);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The stage changes on the job's thread, so it is polled for up to 10 s and confirmed below
    // before the cancel.
    while (current_state(*state).stage != stage && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(current_state(*state).stage, stage);
    ASSERT_TRUE(cancel(&app, state));
    finish_jobs();
    transcriber->gate.open();
    summarizer->gate.open();

    const auto m = only_meeting();
    // A cancel during processing keeps the meeting and marks it failed, unlike a cancel while
    // recording, which leaves nothing.
    EXPECT_EQ(m.status, core::MeetingStatus::Failed);
    EXPECT_EQ(m.error, "Stopped before finishing.");
    EXPECT_TRUE(slot_empty());
    // With WNOHANG, waitpid gives -1 only when this process has no children: a running helper
    // would give 0 and an unreaped one its process id.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no helper is left running or unreaped";
  }
}

TEST_F(MeetingFlow, SpeakerStepFailuresAndMissingPartsStillEndDone) {
  if (!vocira_core::settings::above_memory_floor()) GTEST_SKIP() << "below the memory floor for notes";
  use_helper("error");
  record(3s);
  finish_jobs();
  auto m = only_meeting();
  EXPECT_EQ(m.status, core::MeetingStatus::Done);
  EXPECT_EQ(m.diarization, core::DiarizationState::failed("no speech found"));
  // Without speakers there is still a transcript, and the notes are made from that.
  EXPECT_EQ(m.summary.kind, core::SummaryState::Kind::Done) << "notes are still written";
  // Clears the way for the second half, which again counts on a single meeting.
  ASSERT_TRUE(state->meetings.remove(m.id));

  // Now the speaker step is missing instead of failing, and notes are turned off: both end as
  // "unavailable", which is not an error.
  with_helper = false;
  auto settings = state->settings();
  settings.meeting_summaries = false;
  write_settings(settings);
  record(3s);
  finish_jobs();
  m = only_meeting();
  EXPECT_EQ(m.status, core::MeetingStatus::Done);
  EXPECT_EQ(m.diarization, core::DiarizationState::unavailable());
  EXPECT_FALSE(m.diarizer);
  EXPECT_EQ(m.summary, core::SummaryState::unavailable());
  EXPECT_FALSE(current_state(*state).diarizer_available);
}

TEST_F(MeetingFlow, RetryNeedsTheKeptRecordingAndReadsOnlyTheStoresFile) {
  auto stopped = record(3s);
  finish_jobs();
  // By default the audio is deleted after processing, so there is nothing to transcribe again. An
  // unknown id gets its own message.
  EXPECT_EQ(retry(&app, state, *stopped.id).error(), std::string(kNotKept));
  EXPECT_EQ(retry(&app, state, 12345).error(), std::string(kGone));

  auto settings = state->settings();
  // Applies to the next recording; the first meeting's audio is already gone, so that meeting is
  // removed and a new one made.
  settings.keep_meeting_audio = true;
  write_settings(settings);
  ASSERT_TRUE(state->meetings.remove(*stopped.id));
  auto kept = record(3s);
  finish_jobs();
  auto m = only_meeting();
  ASSERT_TRUE(m.audio_path);
  EXPECT_TRUE(fs::exists(*m.audio_path));

  // A meeting file that names some other file: the job reads and keeps the
  // store's own recording and never touches the other one.
  const fs::path elsewhere = dir.path() / "elsewhere.wav";
  vocira_test::write_wav(elsewhere, vocira_test::square_wave(16000));
  m.audio_path = elsewhere;
  // Emptied so that the segments found after the retry can only come from the new run.
  m.segments.clear();
  ASSERT_TRUE(state->meetings.save(m));
  // The count goes up only if the retry really transcribes, so it is noted first.
  const int before = transcriber->calls;
  auto again = retry(&app, state, *kept.id);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->stage, records::MeetingStage::Transcribing);
  finish_jobs();
  m = only_meeting();
  EXPECT_EQ(m.status, core::MeetingStatus::Done);
  EXPECT_GT(transcriber->calls, before);
  EXPECT_EQ(m.segments.size(), 2u);
  EXPECT_EQ(m.segments[1].end_ms, 1000u) << "transcribed the 1 s the store's file holds";
  // Audio clean-up must not follow the path named in the meeting file either.
  EXPECT_TRUE(fs::exists(elsewhere));
}

TEST_F(MeetingFlow, EditsMadeWhileProcessingSurvive) {
  if (!vocira_core::settings::above_memory_floor()) GTEST_SKIP() << "below the memory floor for notes";
  // Holds the job inside the transcriber, so the new title arrives while it works with a meeting
  // it loaded earlier.
  transcriber->gate.close();
  auto stopped = record(3s);
  transcriber->gate.wait_reached();
  // The spaces around the name are there to be trimmed.
  ASSERT_TRUE(commands::rename_meeting(services, *stopped.id, "  Budget review  "));
  transcriber->gate.open();
  // The speaker step and the notes come after this name.
  ASSERT_TRUE(commands::rename_meeting_speaker(services, *stopped.id, "A", "Alice"));
  finish_jobs();
  const auto m = only_meeting();
  EXPECT_EQ(m.status, core::MeetingStatus::Done);
  EXPECT_EQ(m.title, "Budget review");
  // The summarizer offers "Greetings" later in the run; the user's name must win, and its source
  // says why.
  EXPECT_EQ(m.title_source, core::TitleSource::User);
  // The name is stored by speaker label, so it can be set before the speaker step has given any
  // segment to "A".
  EXPECT_EQ(m.speaker_names.at("A"), "Alice");
  ASSERT_EQ(m.summary.kind, core::SummaryState::Kind::Done);
}

TEST_F(MeetingFlow, RecordingThatCannotBeClosedIsKeptForTryAgain) {
  ASSERT_TRUE(start(&app, state));
  // Two seconds of sound, the shortest length that is kept; `recorded` is not set in this test.
  backend->deliver(std::vector<float>(32000, 0.2f));
  // Only the report of the stop is changed: the recorder has closed the file, so the retry below
  // has a complete recording to read.
  close_error = "Input/output error (os error 5)";
  auto stopped = stop(&app, state);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Recording failed: Input/output error (os error 5)");
  EXPECT_TRUE(slot_empty());
  auto m = only_meeting();
  EXPECT_EQ(m.status, core::MeetingStatus::Failed);
  EXPECT_EQ(m.error, stopped.error());
  // The audio stays although the settings do not ask to keep it, because it is what the retry
  // needs.
  EXPECT_EQ(m.audio_path, state->meetings.audio_path(m.id));

  // Has to be cleared so that the failure is not reported again.
  close_error.reset();
  auto again = retry(&app, state, m.id);
  ASSERT_TRUE(again) << again.error();
  finish_jobs();
  m = only_meeting();
  EXPECT_EQ(m.status, core::MeetingStatus::Done);
  EXPECT_FALSE(m.segments.empty());
}

TEST_F(MeetingFlow, TooLittleFreeSpaceRefusesToStart) {
  vocira_test::SmallDisk disk;
  // Mounted over the meetings folder with half of the space a start requires, so the check is made
  // against a real file system.
  if (!disk.mount(state->meetings_dir, kMinFreeBytes / 2)) GTEST_SKIP() << "mounting a small file system needs root";
  auto started = start(&app, state);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kNoSpace);
  EXPECT_TRUE(slot_empty());
  // The refusal comes before a recording or a meeting file is created.
  EXPECT_TRUE(fs::is_empty(state->meetings_dir));
}

// The disk fills up while recording: the meeting stops at once instead of
// showing a live meter over a file that no longer grows, the user is told,
// the meeting shows as failed at once (though there is no room for a new
// meeting file), the next start learns the true reason and length, and what
// reached the disk stays to be processed once there is room.
TEST_F(MeetingFlow, AFullDiskStopsTheRecordingAtOnceAndKeepsWhatWasWritten) {
  vocira_test::SmallDisk disk;
  // One MiB more than the minimum: enough to be allowed to start, and little enough to fill up.
  if (!disk.mount(state->meetings_dir, kMinFreeBytes + (1 << 20))) {
    GTEST_SKIP() << "mounting a small file system needs root";
  }
  (void)state->user_errors.take();  // the page is listening
  ASSERT_TRUE(start(&app, state));
  // Read now, because the slot is emptied when the recording is stopped and the id would be lost.
  const auto id = active_id(*state);
  ASSERT_TRUE(id);
  const fs::path wav = state->meetings.audio_path(*id);
  backend->deliver(std::vector<float>(48000, 0.2f));  // 3 s, flushed in 8 KiB writes
  while (fs::file_size(wav) < 64000) std::this_thread::sleep_for(10ms);
  // Filled only after 64000 bytes have reached the file, so the later checks for at least 2000 ms
  // have something to measure.
  ASSERT_TRUE(disk.fill());
  // The size at the moment the disk is full, the lower bound for what has to survive.
  const auto written = fs::file_size(wav);
  backend->deliver(std::vector<float>(16000, 0.2f));  // the next write finds no room

  // The stop happens away from the test's thread, so the message is waited for. No call to stop()
  // is made here.
  ASSERT_TRUE(app.wait_for("vocira://error", std::string(kDiskFull), 60s));
  EXPECT_TRUE(slot_empty());
  // Further writes that fail must not repeat the message.
  EXPECT_EQ(app.payloads("vocira://error").size(), 1u);
  EXPECT_GE(fs::file_size(wav), written) << "what was written is kept";

  auto m = state->meetings.load(*id);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, core::MeetingStatus::Failed) << "shown failed at once, not recording";
  EXPECT_EQ(m->error, std::string(kDiskFull));
  // The list shown to the user has to agree with the store's own answer above.
  const auto listed = commands::list_meetings(services);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0]["status"], "failed");

  // What the next start reads from the disk, still full.
  core::MeetingStore next_start(state->meetings_dir);
  (void)next_start.sweep();
  // A fresh store knows only what is on the disk, so the reason and the length must have been
  // saved there in spite of the lack of room.
  auto stored = next_start.load(*id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, core::MeetingStatus::Failed);
  EXPECT_EQ(stored->error, std::string(kDiskFull));
  EXPECT_GE(stored->duration_ms, 2000u) << "the length that reached the disk";

  // Once there is room again, the recording is there to be processed.
  disk.make_room();
  ASSERT_TRUE(retry(&app, state, *id));
  finish_jobs();
  // Loaded again, since `m` still holds the failed state from before the retry.
  m = state->meetings.load(*id);
  EXPECT_EQ(m->status, core::MeetingStatus::Done);
  EXPECT_GE(m->duration_ms, 2000u);
  EXPECT_FALSE(m->segments.empty());
}

// An orderly quit while recording (the menu, a signal, the session's end):
// the recorder stops, the file gets its whole header, and the next start
// processes the meeting.
TEST_F(MeetingFlow, QuitWhileRecordingIsProcessedAtTheNextStart) {
  ASSERT_TRUE(start(&app, state));
  backend->deliver(std::vector<float>(4 * 16000, 0.2f));
  // The same 4 s that were delivered, so the length saved at the quit and the one after processing
  // can both be compared with 4000.
  recorded = 4000ms;
  finish_for_quit(*state);
  EXPECT_TRUE(slot_empty());
  auto m = only_meeting();
  EXPECT_EQ(m.status, core::MeetingStatus::Failed);
  // This reason marks the recording as left over for the next start, which
  // process_left_recording() picks up below.
  EXPECT_EQ(m.error, std::string(kProcessAtStart));
  EXPECT_EQ(m.duration_ms, 4000u);
  ASSERT_TRUE(m.audio_path);
  // Used as a probe: it answers true when it had to correct the sizes in the header and false when
  // they were already right.
  auto repaired = vocira_audio::wav::repair_sizes(*m.audio_path);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_FALSE(*repaired) << "the header was finished at the quit";

  // The next start.
  sweep(*state);
  process_left_recording(&app, state);
  // The left recording is processed as a job, like one that has just been stopped.
  finish_jobs();
  m = only_meeting();
  EXPECT_EQ(m.status, core::MeetingStatus::Done) << m.error.value_or("");
  EXPECT_FALSE(m.segments.empty());
  EXPECT_EQ(m.duration_ms, 4000u);
}

// The program died while recording: the sweep marks the meeting failed and
// keeps its recording, whose header still says it is empty; Try again then
// transcribes all of it.
TEST_F(MeetingFlow, RecordingCutOffByAQuitIsProcessedWhole) {
  // Builds by hand what a killed program leaves behind: a saved meeting with an audio path and a
  // file whose header was never finished.
  core::Meeting m = core::new_meeting(1700000000000);
  m.audio_path = state->meetings.audio_path(m.id);
  ASSERT_TRUE(state->meetings.save(m));
  // 4 s of a quiet tone (above the silence floor).
  vocira_test::write_wav(*m.audio_path, vocira_test::square_wave(4 * 16000), vocira_test::WavSizes::kUnfinished);

  sweep(*state);
  m = only_meeting();
  EXPECT_EQ(m.status, core::MeetingStatus::Failed);
  EXPECT_EQ(m.error, "Vocira quit while this meeting was being recorded.");
  // The header claims no sound, so the length has to come from the size of the file: 4 × 16000
  // samples are 4000 ms.
  EXPECT_EQ(m.duration_ms, 4000u) << "the length is taken from the recording";
  ASSERT_TRUE(fs::exists(*m.audio_path));

  ASSERT_TRUE(retry(&app, state, m.id));
  finish_jobs();
  m = only_meeting();
  EXPECT_EQ(m.status, core::MeetingStatus::Done);
  ASSERT_EQ(m.segments.size(), 2u);
  // All 64000 samples reach the transcriber in one window: 64000 / 16 is 4000, so its second
  // segment runs from 2000 to 4000 ms.
  EXPECT_EQ(m.segments[1].end_ms, 4000u);
  EXPECT_EQ(m.duration_ms, 4000u) << "taken from the recording";
}

TEST_F(MeetingFlow, ResummaryReplacesNotesOnlyWhenNewOnesExist) {
  if (!vocira_core::settings::above_memory_floor()) GTEST_SKIP() << "below the memory floor for notes";
  auto stopped = record(3s);
  finish_jobs();
  const auto id = *stopped.id;
  // Kept for comparing as a whole, so a change to any compared part of the old notes would be
  // noticed.
  const auto first = only_meeting().summary;
  ASSERT_EQ(first.kind, core::SummaryState::Kind::Done);

  summarizer->fail = true;
  ASSERT_TRUE(resummarize(&app, state, id));
  finish_jobs();
  EXPECT_EQ(only_meeting().summary, first) << "a failed re-summary keeps the notes";
  // The meeting itself stays done: a failed re-summary takes nothing away from it.
  EXPECT_EQ(only_meeting().status, core::MeetingStatus::Done);
  EXPECT_EQ(only_meeting().error, "the model ran out of memory") << "and says why there are no new ones";

  summarizer->fail = false;
  // Closed so that the next run is caught while it is still working.
  summarizer->gate.close();
  ASSERT_TRUE(resummarize(&app, state, id));
  // The first recording and the failed run made two calls, so the third is the one now held at the
  // gate.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (summarizer->calls < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // The gate is still closed; the job gets out because the summarizer waits there with the cancel
  // function.
  ASSERT_TRUE(cancel(&app, state));
  finish_jobs();
  EXPECT_EQ(only_meeting().summary, first) << "a cancelled re-summary keeps the notes";
  EXPECT_EQ(only_meeting().status, core::MeetingStatus::Done);
  EXPECT_EQ(only_meeting().error, "Stopped before finishing.");
  EXPECT_TRUE(slot_empty());

  summarizer->gate.open();
  ASSERT_TRUE(resummarize(&app, state, id));
  finish_jobs();
  const auto m = only_meeting();
  ASSERT_EQ(m.summary.kind, core::SummaryState::Kind::Done);
  EXPECT_GT(m.summary.notes.generated_ms, 0u);
  // One call each for the recording, the failure, the cancel and this success.
  EXPECT_EQ(summarizer->calls, 4);
  EXPECT_EQ(m.error, std::nullopt) << "new notes clear the old failure";

  // Without notes before, a failure is what the meeting shows.
  auto bare = m;
  bare.summary = core::SummaryState::unavailable();
  // Saves a copy without notes, so the next failure has nothing older to fall back on.
  ASSERT_TRUE(state->meetings.save(bare));
  summarizer->fail = true;
  ASSERT_TRUE(resummarize(&app, state, id));
  finish_jobs();
  EXPECT_EQ(only_meeting().summary, core::SummaryState::failed("the model ran out of memory"));
  // The reason is held in one place: in the summary when there are no notes, in the meeting's
  // error when old notes are still shown.
  EXPECT_EQ(only_meeting().error, std::nullopt) << "the failed summary says it";

  // Stays off for the last check too. The answer there is about the unfinished meeting, so its
  // status is looked at before the missing summarizer.
  with_summarizer = false;
  EXPECT_EQ(resummarize(&app, state, id).error(), "Turn on meeting summaries and download the model first.");
  bare.status = core::MeetingStatus::Failed;
  ASSERT_TRUE(state->meetings.save(bare));
  EXPECT_EQ(resummarize(&app, state, id).error(), "Wait until this meeting has finished processing.");
}

TEST_F(MeetingFlow, MicrophoneProblemsAtStart) {
  // The chosen microphone is gone: the default records instead.
  auto settings = state->settings();
  // The fake backend has only "Desk Mic", so this name cannot be opened.
  settings.input_device = "USB Headset";
  write_settings(settings);
  auto started = start(&app, state);
  ASSERT_TRUE(started) << started.error();
  // First the chosen device, then a second attempt with no name, which stands for the default.
  EXPECT_EQ(started_devices, (std::vector<std::string>{"USB Headset", "(default)"}));
  // Frees the slot, or the starts below would be refused as busy and not for their microphones.
  ASSERT_TRUE(cancel(&app, state));

  struct Case {
    std::vector<vocira_audio::testing::FakeBackend::Device> devices;
    std::string error;
  };
  // One case without a device and one with three channels, which is refused because meetings are
  // recorded from mono input only.
  const Case cases[] = {
      {{}, "No microphone found."},
      {{{"mic-3", std::string("Array"), true, {3, 48000, vocira_audio::SampleFormat::F32}}},
       "Microphone error: Meeting capture requires mono input; select a mono device until separate channel "
       "capture is available."},
  };
  // With no device chosen, each case is about the default one alone.
  settings.input_device.reset();
  write_settings(settings);
  for (const auto& c : cases) {
    backend->devices_list = c.devices;
    backend->default_id = c.devices.empty() ? std::nullopt : std::optional<std::string>(c.devices[0].id);
    auto refused = start(&app, state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_TRUE(state->meetings.list().empty());
    // A start that is refused early may not have made the folder yet, so a missing folder counts
    // as empty.
    EXPECT_TRUE(!fs::exists(state->meetings.dir()) || fs::is_empty(state->meetings.dir()));
    EXPECT_TRUE(slot_empty());
  }
}

TEST_F(MeetingFlow, LiveStateTicksWhileRecording) {
  // Taken before the start, so the time measured is never shorter than the time in which ticks
  // were sent.
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(start(&app, state));
  // The start reply and a tick every 200 ms: three of them, and never more
  // than the time allows.
  EXPECT_TRUE(app.wait_for_count("vocira://meeting", "\"stage\":\"recording\"", 3));
  // Ends the recording before the time is read, so the ticks counted below fall within it.
  ASSERT_TRUE(cancel(&app, state));
  const auto elapsed = std::chrono::steady_clock::now() - began;
  // The division counts whole ticks, and two more are allowed on top. After 650 ms that is 2 + 3,
  // so at most five events.
  EXPECT_LE(app.count("vocira://meeting", "\"stage\":\"recording\""), 2u + std::size_t(elapsed / 200ms));
}

}  // namespace
}  // namespace vocira_desktop_lib::meeting

namespace vocira_desktop_lib::meeting {
namespace {

// Meetings are always transcribed here; the engine they load is kept for
// dictation only when dictation runs here too.
TEST_F(MeetingFlow, LoadedEngineIsKeptOnlyForLocalDictation) {
  // The cloud case runs first, while no engine has been kept yet, so its empty key shows that the
  // meeting's engine was let go.
  const std::pair<vocira_core::settings::EngineKind, std::string> cases[] = {
      {vocira_core::settings::EngineKind::Cloud, ""}, {vocira_core::settings::EngineKind::Local, "local:small"}};
  for (const auto& [engine, key] : cases) {
    auto settings = state->settings();
    settings.engine = engine;
    write_settings(settings);
    record(3s);
    finish_jobs();
    EXPECT_EQ(only_meeting().status, core::MeetingStatus::Done);
    // Each round leaves one meeting, and only_meeting() needs it gone before the next.
    ASSERT_TRUE(state->meetings.remove(only_meeting().id));
    EXPECT_EQ(state->engine.key(), key);
  }
}

}  // namespace
}  // namespace vocira_desktop_lib::meeting

namespace vocira_desktop_lib::meeting {
namespace {

// A dictation while a meeting's recording is in the middle of a window
// finishes at once, on the same engine, which is loaded only once.
TEST_F(MeetingFlow, DictationBesideATranscribingMeetingSharesTheEngineLoadedOnce) {
  auto settings = state->settings();
  // With local dictation the loaded engine is kept, which is what lets both sides share it.
  settings.engine = vocira_core::settings::EngineKind::Local;
  write_settings(settings);
  std::atomic<int> loads{0};
  pipeline::Seams counting;
  counting.load_engine = [this, &loads](const fs::path&,
                                        const std::string&) -> vocira_core::Result<pipeline::EnginePtr> {
    ++loads;
    return pipeline::EnginePtr(transcriber);
  };
  // Replaces the loader from SetUp with one that counts; TearDown resets it like the other.
  pipeline::set_seams(std::move(counting));
  transcriber->gate.close();
  record(3s);
  // The meeting has loaded its engine by now and is inside its first window.
  transcriber->gate.wait_reached();

  auto engine = pipeline::ensure_engine(app, state);
  ASSERT_TRUE(engine) << engine.error();
  // The very same object, not a second engine of the same name.
  EXPECT_EQ(engine->get(), transcriber.get());
  // Returns although the gate is closed, because this method of the scripted engine does not wait
  // there.
  auto text = (*engine)->transcribe(std::vector<float>(16000, 0.1f), {});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Hello there.");
  EXPECT_EQ(transcriber->calls, 1) << "the meeting is still in its first window";

  transcriber->gate.open();
  finish_jobs();
  EXPECT_EQ(only_meeting().status, core::MeetingStatus::Done);
  // Checked after the jobs have ended, so a late second load by the meeting would be counted as
  // well.
  EXPECT_EQ(loads, 1);
}

TEST_F(MeetingFlow, StopWithoutARecorderDropsTheMeeting) {
  ASSERT_TRUE(start(&app, state));
  {
    // Takes the recorder away behind the meeting's back, in a block of its own so the lock is
    // released before stop() looks for it.
    auto guard = state->meeting_recorder.lock.lock();
    // Discarded before it is dropped, so no recording is left for the stop to find.
    state->meeting_recorder.value->discard();
    state->meeting_recorder.value.reset();
  }
  auto stopped = stop(&app, state);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "The microphone was already closed.");
  // With no recorder there is nothing to process later, so no failed meeting is kept, unlike after
  // an error while closing the file.
  EXPECT_TRUE(state->meetings.list().empty());
  EXPECT_TRUE(slot_empty());
}

}  // namespace
}  // namespace vocira_desktop_lib::meeting
