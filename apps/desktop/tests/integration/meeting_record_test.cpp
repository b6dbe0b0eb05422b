// Meetings with real parts: the sound server's virtual microphone fed by
// speech synthesis, the diarizer helper program, and a program killed while
// it records or processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>

#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "../fake_app.hpp"
#include "meeting_support.hpp"
#include "temp_dir.hpp"
#include "vocira/core/switches.hpp"
#include "vocira/desktop/meeting_views.hpp"
#include "vocira/desktop/state.hpp"

// Takes meetings from recorded sound to a finished transcript with notes, and checks that one can
// still be finished after its process is killed. The fixture puts a scripted speech engine and
// notes writer behind the seams and runs each job on a thread of its own, so a test starts work
// through the commands or retry, then calls finish_jobs before it reads the stored meeting. The
// kill tests run a child program on the fixture's folder, reopen the state from disk as a new
// launch would, and sweep it before they retry.
extern char** environ;

namespace vocira_desktop_lib::meeting {
namespace {

namespace fs = std::filesystem;
namespace core = vocira_core::meeting;
using namespace std::chrono_literals;

class MeetingRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VOCIRA_MEETINGS", "1", 1);
    ASSERT_TRUE(vocira_core::settings::meetings_enabled());
    open_state();
    // Each job starts on its own thread at once. The lambda holds this, so TearDown must take the
    // seams out before the fixture goes.
    testing::install(engine, dir.path(), [this](std::function<void()> job) {
      std::lock_guard lock(mutex);
      jobs.emplace_back(std::move(job));
    });
  }
  void TearDown() override {
    // Joined first, because running jobs may still use the seams, and destroying a joinable
    // std::thread ends the program.
    finish_jobs();
    set_seams({});
    pipeline::set_seams({});
  }
  // Called again after a kill, it replaces state with one read from the same folders. The two
  // settings are put in afresh each time.
  void open_state() {
    auto created = AppState::create(Folders{dir.path() / "config", dir.path() / "data"}, {});
    ASSERT_TRUE(created);
    state = *created;
    auto guard = state->settings_store.lock.lock();
    state->settings_store.value.meeting_summaries = true;
    state->settings_store.value.input_device = "VirtualMic";
  }
  void finish_jobs() {
    std::vector<std::thread> running;
    {
      // The threads are moved out under the lock but joined outside it: a job that queued another
      // while we held the lock would wait for us forever.
      std::lock_guard lock(mutex);
      running.swap(jobs);
    }
    for (auto& job : running) job.join();
  }
  core::Meeting only_meeting() {
    auto all = state->meetings.list();
    // EXPECT rather than ASSERT, which can't be used in a function that returns a value; the empty
    // Meeting then keeps front() off an empty list.
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? core::Meeting{} : all.front();
  }

  // Declared first, so destroyed last, after the state that was opened on it.
  vocira_test::TempDir dir;
  vocira_desktop_lib::testing::FakeApp app;
  std::shared_ptr<AppState> state;
  std::shared_ptr<testing::SoundTranscriber> engine = std::make_shared<testing::SoundTranscriber>();
  std::mutex mutex;
  std::vector<std::thread> jobs;
};

TEST_F(MeetingRecording, VirtualMicrophoneMeetingBecomesALabelledTranscriptWithNotes) {
  if (!vocira_core::settings::above_memory_floor()) GTEST_SKIP() << "below the memory floor for notes";
  commands::Services services{&app, state, nullptr};
  auto started = commands::meeting_start(services);
  ASSERT_TRUE(started) << started.error();
  // say returns once playback is over, so both sentences are played before the stop. Its 0 is the
  // status of paplay, the last command in the pipe.
  ASSERT_EQ(testing::say("en-us+m3", "Good morning. Let us look at the plan for the launch next week."), 0);
  ASSERT_EQ(testing::say("en-us+f4", "I think the budget is fine, but the dates are too tight for the team."), 0);
  auto stopped = commands::meeting_stop(services);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["stage"], "transcribing");
  finish_jobs();

  const auto m = only_meeting();
  EXPECT_EQ(m.status, core::MeetingStatus::Done) << m.error.value_or("");
  EXPECT_GE(m.duration_ms, 3000u);
  EXPECT_EQ(m.transcriber, "local:small");
  EXPECT_EQ(m.diarizer, "helper:community-1");
  EXPECT_EQ(m.diarization, core::DiarizationState::done());
  ASSERT_FALSE(m.segments.empty());
  ASSERT_FALSE(m.speaker_order().empty()) << "the helper labelled the speech";
  for (const auto& label : m.speakers) EXPECT_TRUE(label) << "every stretch of speech has a speaker";
  ASSERT_EQ(m.summary.kind, core::SummaryState::Kind::Done);
  // The title that NotesWriter hands back, so it came through the notes step.
  EXPECT_EQ(m.title, "Plan review");
  EXPECT_FALSE(m.audio_path);
  EXPECT_FALSE(fs::exists(state->meetings.audio_path(m.id)));

  // What the interface then reads.
  auto list = commands::list_meetings(services);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0]["status"], "done");
  // The engine writes the same seven words for each segment, so 7 means at least one segment.
  EXPECT_GE((*list)[0]["words"].get<int>(), 7);
  auto view = commands::get_meeting(services, m.id);
  ASSERT_TRUE(view);
  EXPECT_FALSE((*view)["paragraphs"].empty());
  EXPECT_TRUE((*view)["notes"].is_string());
}

// Runs the crash child (record or process) until it reports `ready`, then
// kills it with SIGKILL.
void run_and_kill(const std::string& mode, const fs::path& dir, std::uint64_t id = 0) {
  int pipe_fds[2];
  // Close-on-exec keeps both raw ends out of the child; the copy made on its stdout stays open.
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  const std::string id_text = std::to_string(id);
  const std::string dir_text = dir.string();
  std::vector<char*> argv = {const_cast<char*>(VOCIRA_MEETING_CRASH_CHILD), const_cast<char*>(mode.c_str()),
                             const_cast<char*>(dir_text.c_str()), const_cast<char*>(id_text.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With our write end still open, fgets would never see the end of output if the child died
  // before reporting.
  close(pipe_fds[1]);
  FILE* out = fdopen(pipe_fds[0], "r");
  // Log lines may come first.
  char line[1024] = {};
  // Only a line that begins with "ready" counts; the loop also ends when the child closes its
  // output.
  bool ready = false;
  while (!ready && fgets(line, sizeof line, out) != nullptr) ready = std::string(line).rfind("ready", 0) == 0;
  if (ready && mode == "record") {
    // Speech into the microphone the child records from.
    EXPECT_EQ(testing::say("en-us+m3", "This part of the meeting must not be lost when the program dies."), 0);
  }
  // Killed and reaped before the assertions, so a child that never got ready isn't left running.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  fclose(out);
  ASSERT_TRUE(ready) << line;
  // False if the child had already exited by itself, in which case the test would not have shown a
  // kill.
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_F(MeetingRecording, KilledWhileRecordingThenSweptAndTriedAgain) {
  run_and_kill("record", dir.path());
  open_state();
  sweep(*state);
  auto m = only_meeting();
  EXPECT_EQ(m.status, core::MeetingStatus::Failed);
  EXPECT_EQ(m.error, "Vocira quit while this meeting was being recorded.");
  EXPECT_GT(m.duration_ms, 0u);
  ASSERT_TRUE(m.audio_path);
  ASSERT_TRUE(fs::exists(state->meetings.audio_path(m.id)));

  auto again = retry(&app, state, m.id);
  ASSERT_TRUE(again) << again.error();
  finish_jobs();
  // m is a copy from before the retry, so it is read again.
  m = only_meeting();
  EXPECT_EQ(m.status, core::MeetingStatus::Done) << m.error.value_or("");
  ASSERT_FALSE(m.segments.empty()) << "the speech recorded before the kill is transcribed";
  // The engine works in chunks of 8000 samples, 16 to the millisecond: the chunk at sample 24000
  // ends at 32000 / 16 = 2000 ms, so sound is needed in the fourth half second or later.
  EXPECT_GE(m.segments.back().end_ms, 2000u);
}

TEST_F(MeetingRecording, KilledWhileProcessingThenSweptAndTriedAgain) {
  // A stopped meeting with its recording, as the processing job finds it.
  const std::uint64_t id = 1'700'000'000'000;
  core::Meeting m = core::new_meeting(id);
  // Saved as Failed, so that Transcribing, when found after the kill, can only be the child's
  // doing.
  m.status = core::MeetingStatus::Failed;
  m.audio_path = state->meetings.audio_path(id);
  ASSERT_TRUE(state->meetings.save(m));
  {
    auto recorder = vocira_audio::wav::FileRecorder::start(state->settings().input_device, *m.audio_path);
    ASSERT_TRUE(recorder) << recorder.error().message();
    ASSERT_EQ(testing::say("en-us+f4", "A short recording to process later on."), 0);
    ASSERT_TRUE(recorder->stop());
  }

  run_and_kill("process", dir.path(), id);
  open_state();
  // Read before the sweep, which turns this status into Failed.
  auto swept = state->meetings.load(id);
  ASSERT_TRUE(swept);
  EXPECT_EQ(swept->status, core::MeetingStatus::Transcribing) << "the child got as far as transcribing";
  sweep(*state);
  swept = state->meetings.load(id);
  EXPECT_EQ(swept->status, core::MeetingStatus::Failed);
  EXPECT_EQ(swept->error, "Vocira quit before this meeting finished processing.");

  ASSERT_TRUE(retry(&app, state, id));
  finish_jobs();
  swept = state->meetings.load(id);
  EXPECT_EQ(swept->status, core::MeetingStatus::Done);
  EXPECT_FALSE(swept->segments.empty());
  // With WNOHANG, -1 means there are no children at all; 0 would be one still running, and a PID
  // one that had ended unreaped.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child is left behind";
}

}  // namespace
}  // namespace vocira_desktop_lib::meeting
