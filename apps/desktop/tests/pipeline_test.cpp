// The dictation road with a scripted microphone, engine and paste.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "fake_app.hpp"
#include "temp_dir.hpp"
#include "vocira/core/atomic_file.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/pipeline_commands.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib {
namespace {

using namespace std::chrono_literals;
using vocira_audio::AudioError;
using vocira_audio::Recording;
using vocira_inject::InjectError;

// A loud square wave, well above the silence floor.
Recording speech_take(std::chrono::milliseconds length = 1000ms) {
  // Sixteen samples stand for one millisecond, so the default 1000 ms take holds 16000 samples and
  // a 249 ms one holds 3984.
  const auto n = static_cast<std::size_t>(length.count() * 16);
  std::vector<float> samples(n);
  // The sign flips every 18 samples, so one full wave is 36 samples long. The amplitude stays at
  // 0.2 throughout, with no quiet stretch at either end.
  for (std::size_t i = 0; i < n; ++i) samples[i] = (i / 18) % 2 == 0 ? 0.2f : -0.2f;
  return Recording{std::move(samples), length};
}

// A microphone that hands back a prepared take. The stop counter belongs to the fixture, because
// the pipeline owns the capture and may have destroyed it by the time a test looks; the counter
// must therefore outlive the capture.
struct FakeCapture : pipeline::Capture {
  explicit FakeCapture(Recording take, std::atomic<int>* stops) : take_(std::move(take)), stops_(stops) {}
  float level() const override { return 0.5f; }
  std::chrono::steady_clock::time_point started() const override { return started_; }
  vocira_core::Result<Recording, AudioError> stop() override {
    ++*stops_;
    return take_;
  }
  Recording take_;
  std::atomic<int>* stops_;
  // Left open to change so that the fixture can move the start into the past and make a take look
  // long without waiting.
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// An engine that answers every transcribe call with the same reply and keeps the options it was
// called with. The samples are ignored, so the text in a test comes from the reply alone.
struct ScriptedEngine : vocira_core::engine::Transcriber {
  std::string id() const override { return id_; }
  vocira_core::Result<std::vector<vocira_core::meeting::TimedSegment>, vocira_core::Error> transcribe_timed(
      std::span<const float>, const vocira_core::engine::TranscribeOptions&) override {
    // Dictation is expected to go through transcribe; a caller of the timed variant gets an error
    // here instead of text that looks right.
    return vocira_core::Err(std::string("not scripted"));
  }
  vocira_core::Result<std::string, vocira_core::Error> transcribe(
      std::span<const float>, const vocira_core::engine::TranscribeOptions& options) override {
    std::lock_guard lock(mutex);
    seen.push_back(options);
    return reply;
  }
  std::string id_;
  vocira_core::Result<std::string, vocira_core::Error> reply = std::string("hello world");
  std::mutex mutex;
  std::vector<vocira_core::engine::TranscribeOptions> seen;
};

// Puts a scripted seam in the place of each outside effect the dictation has. Blocking jobs run at
// once and helper jobs wait in a queue, so start and stop complete on the test's thread, and a
// test decides with run_helpers when the level meter and the return to idle happen.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings, history and activity live in a temporary folder, so every test starts without
    // saved files.
    auto created = AppState::create(Folders{dir.path() / "config", dir.path() / "data"}, {});
    ASSERT_TRUE(created);
    state = *created;
    set_settings([](vocira_core::Settings& s) { s.onboarded = true; });
    pipeline::Seams seams;
    // The order matters here: the requested device is noted first, then the hook runs, then a
    // scripted error is used up, and only then is a capture made. Failed attempts therefore show
    // up in devices too.
    seams.start_capture = [this](std::optional<std::string> device)
        -> vocira_core::Result<std::unique_ptr<pipeline::Capture>, AudioError> {
      {
        // The inner block lets go of the mutex before on_capture runs. The hook may call back into
        // the pipeline, whose spawn and sleep seams take this same mutex, and a std::mutex cannot
        // be locked twice by one thread.
        std::lock_guard lock(mutex);
        devices.push_back(device);
      }
      if (on_capture) on_capture();
      // Each attempt uses up one error. With a single error queued, a second attempt in the same
      // start succeeds, which is how the fallback to the default microphone is tested.
      if (!capture_errors.empty()) {
        auto error = capture_errors.front();
        capture_errors.pop_front();
        return vocira_core::Err(error);
      }
      auto capture = std::make_unique<FakeCapture>(take, &stops);
      capture->started_ -= started_ago;
      return std::unique_ptr<pipeline::Capture>(std::move(capture));
    };
    // Counts attempts, not successes, as the model is noted before load_error is looked at. The
    // reply is copied into the engine at this point, so a test has to set it before the first
    // load; a later change does not reach an engine that is already loaded.
    seams.load_engine = [this](const std::filesystem::path&, const std::string& model_id)
        -> vocira_core::Result<pipeline::EnginePtr> {
      loads.push_back(model_id);
      if (load_error) return vocira_core::Err(*load_error);
      engine = std::make_shared<ScriptedEngine>();
      engine->id_ = "local:" + model_id;
      engine->reply = reply;
      return pipeline::EnginePtr(engine);
    };
    // The text is noted before the scripted error is returned, so pasted also lists pastes that
    // failed. Every paste is expected to ask for the clipboard to be restored.
    seams.paste = [this](std::string_view text, bool restore) -> vocira_core::Result<void, InjectError> {
      pasted.emplace_back(text);
      EXPECT_TRUE(restore);
      if (paste_error) return vocira_core::Err(*paste_error);
      return {};
    };
    seams.copy_to_clipboard = [this](std::string text) -> vocira_core::Status {
      // Noted even when the copy then fails, so a test can tell a copy that failed from one that
      // was never tried.
      copied.push_back(text);
      if (!copy_works) return vocira_core::Err(std::string("no clipboard owner"));
      return {};
    };
    seams.frontmost_app_name = [] { return std::optional<std::string>("Text Editor"); };
    // Runs the job before returning. This is what lets a test check the pasted text right after
    // stop, with no waiting.
    seams.run_blocking = [](std::function<void()> job) { job(); };
    // Helper threads run when the test lets them, on the test's thread.
    seams.spawn = [this](std::function<void()> job) {
      std::lock_guard lock(mutex);
      pending.push_back(std::move(job));
    };
    // Returns at once and only writes down the delay, so tests can check how long the pipeline
    // meant to wait without spending that time.
    seams.sleep = [this](std::chrono::milliseconds delay) {
      {
        std::lock_guard lock(mutex);
        sleeps.push_back(delay);
      }
    };
    // The seams are shared by the whole process and these lambdas hold a pointer to the fixture,
    // so they must not stay installed after the test.
    pipeline::set_seams(std::move(seams));
  }

  void TearDown() override {
    // Leftover helpers have to run while the fixture's seams are still in place, since they may
    // sleep, spawn or emit through them. Only then are the seams replaced.
    run_helpers();
    pipeline::set_seams({});
  }

  // Works in rounds, because a job may queue further jobs: stopping an overlong take from the
  // level meter, for example, queues that dictation's return to idle, which the next round runs.
  // It returns once a round finds nothing queued.
  void run_helpers() {
    for (;;) {
      std::vector<std::function<void()>> jobs;
      {
        std::lock_guard lock(mutex);
        // The queue is taken out under the lock but run outside it, as a job that spawns another
        // one needs the same mutex.
        jobs.swap(pending);
      }
      if (jobs.empty()) return;
      for (auto& job : jobs) job();
    }
  }

  // Changes the settings in memory under their lock and does not write them to disk. The pipeline
  // sees the change at its next look at the settings.
  void set_settings(const std::function<void(vocira_core::Settings&)>& change) {
    auto guard = state->settings_store.lock.lock();
    change(state->settings_store.value);
  }

  // The "vocira://state" payloads in order.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : app.events) {
      if (name == events::kState) out.push_back(payload);
    }
    return out;
  }

  // One whole dictation. On return the text is already delivered or the failure shown; only the
  // queued helpers are left.
  void dictate() {
    pipeline::start(app, state);
    pipeline::stop(app, state);
  }

  // Looks through the delays of the whole test, as sleeps is not cleared between the cases of a
  // loop.
  bool slept(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex);
    return std::find(sleeps.begin(), sleeps.end(), delay) != sleeps.end();
  }

  // Declared before state so that it is destroyed after it: members go in reverse order.
  vocira_test::TempDir dir;
  testing::FakeApp app;
  std::shared_ptr<AppState> state;
  // Guards pending, sleeps and devices. The other scripted values are read and written without it
  // and rely on the jobs running on the test's thread.
  std::mutex mutex;
  std::vector<std::function<void()>> pending;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::optional<std::string>> devices;
  std::deque<AudioError> capture_errors;
  // Runs while the microphone is being opened, before start has a capture in hand.
  std::function<void()> on_capture;
  Recording take = speech_take();
  std::chrono::milliseconds started_ago{0};
  std::atomic<int> stops{0};
  std::vector<std::string> loads;
  std::optional<std::string> load_error;
  std::shared_ptr<ScriptedEngine> engine;
  vocira_core::Result<std::string, vocira_core::Error> reply = std::string("hello world");
  std::vector<std::string> pasted;
  std::optional<InjectError> paste_error;
  std::vector<std::string> copied;
  bool copy_works = true;
};

// Builds the exact payload of a state that carries neither text nor stats, so it cannot describe
// "done". The message goes in unescaped and must hold no quotes or backslashes.
std::string state_json(std::string_view phase, std::string_view message = {}) {
  std::string out = R"({"phase":")" + std::string(phase) + R"(","message":)";
  // No message is written as a bare null, not as an empty string.
  out += message.empty() ? "null" : "\"" + std::string(message) + "\"";
  return out + R"(,"text":null,"stats":null})";
}

// The settings say "nb" while the engine has to be asked for "no"; without the mapping the options
// would carry the settings' code.
TEST_F(PipelineTest, NorwegianReachesTheEngineAsTheModelsCode) {
  set_settings([](vocira_core::Settings& s) { s.language = "nb"; });
  pipeline::start(app, state);
  pipeline::stop(app, state);
  ASSERT_TRUE(engine);
  ASSERT_EQ(engine->seen.size(), 1u);
  EXPECT_EQ(engine->seen[0].language, "no");
}

// Follows one dictation from the settings to the engine, the paste, the history, the activity file
// and the states shown on the way.
TEST_F(PipelineTest, DeliversADictationAndRecordsIt) {
  set_settings([](vocira_core::Settings& s) {
    // The stray spaces and capitals are there on purpose: the engine must get plain "en".
    s.language = " EN ";
    // The blank entry must drop out of the prompt, which is "Vocira, GTK" and not "Vocira,  ,
    // GTK".
    s.vocabulary = {"Vocira", " ", "GTK"};
    s.input_device = "USB Mic";
  });
  pipeline::start(app, state);
  EXPECT_EQ(state->phase(), Phase::Listening);
  pipeline::stop(app, state);

  ASSERT_EQ(devices, (std::vector<std::optional<std::string>>{"USB Mic"}));
  ASSERT_TRUE(engine);
  ASSERT_EQ(engine->seen.size(), 1u);
  EXPECT_EQ(engine->seen[0].language, "en");
  EXPECT_EQ(engine->seen[0].prompt, "Vocira, GTK");

  // Cleaned up (first letter upper-cased) and pasted with a trailing space.
  ASSERT_EQ(pasted, std::vector<std::string>{"Hello world "});
  {
    // The block gives the history lock back before the rest of the test goes on to run pipeline
    // code.
    auto guard = state->history.lock.lock();
    ASSERT_EQ(state->history.value.items.size(), 1u);
    const auto& item = state->history.value.items[0];
    EXPECT_EQ(item.text, "Hello world");
    EXPECT_EQ(item.raw_text, "hello world");
    EXPECT_EQ(item.app_name, "Text Editor");
    EXPECT_EQ(item.engine, "local:small");
    EXPECT_EQ(item.audio_ms, 1000u);
  }
  // The checks above read the history in memory; these load the files again to show that the
  // dictation also reached the disk.
  EXPECT_EQ(vocira_core::history::History::load(state->history_path).value.items.size(), 1u);
  const auto activity = vocira_core::history::Activity::load(state->activity_path).value;
  ASSERT_EQ(activity.entries.size(), 1u);
  EXPECT_EQ(activity.entries[0].words, 2u);
  EXPECT_EQ(activity.entries[0].audio_ms, 1000u);

  const auto seen = states();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], state_json("listening"));
  EXPECT_EQ(seen[1], state_json("transcribing"));
  EXPECT_EQ(seen[2], state_json("transcribing", "Loading model…"));  // the first dictation waits for the engine
  EXPECT_EQ(seen[3], state_json("pasting"));
  // The done state carries text and stats, which state_json leaves null, so it is matched in
  // parts.
  EXPECT_NE(seen[4].find(R"("phase":"done")"), std::string::npos);
  EXPECT_NE(seen[4].find(R"("stats":{"words":2,"audioMs":1000})"), std::string::npos) << seen[4];
  EXPECT_EQ(state->phase(), Phase::Done);

  // Until here the return to idle was only queued, which is why the phase was still Done above.
  run_helpers();
  EXPECT_TRUE(slept(pipeline::kIdleAfterDone));
  EXPECT_EQ(state->phase(), Phase::Idle);
  EXPECT_EQ(states().back(), state_json("idle"));
}

// The text is pasted either way; a history that cannot be saved (a full
// disk) would lose it at the next start, so the user is told.
TEST_F(PipelineTest, AHistoryThatCannotBeSavedIsToldToTheUser) {
  (void)state->user_errors.take();  // the page is listening
  // No file can be renamed over a folder.
  std::filesystem::create_directories(state->history_path);
  // The activity path may already be a file, and a folder cannot be created over one.
  std::filesystem::remove(state->activity_path);
  std::filesystem::create_directories(state->activity_path);
  dictate();
  EXPECT_EQ(pasted.size(), 1u);
  EXPECT_EQ(state->phase(), Phase::Done);
  const auto told = app.payloads(events::kError);
  // Both paths are blocked, yet there is one error, and it is about the history: a single
  // dictation does not report twice.
  ASSERT_EQ(told.size(), 1u);
  // Finding the text at position 0 is a check for a prefix; what follows it is the system's own
  // reason. The leading quote is there because the payload is a JSON string.
  EXPECT_EQ(told[0].rfind("\"Vocira could not save this dictation to your history: ", 0), 0u) << told[0];

  // Frees only the history path. The activity path is still a folder, so the next dictation fails
  // there and brings out the other message.
  std::filesystem::remove(state->history_path);
  run_helpers();
  dictate();
  const auto again = app.payloads(events::kError);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].rfind("\"Vocira could not save this dictation to your activity: ", 0), 0u) << again[1];
}

// A take with nothing to hear ends before the engine is touched: no model is loaded, and the
// states go from listening straight to idle with no "transcribing" between them.
TEST_F(PipelineTest, EmptyTakesReturnToIdleQuietly) {
  // Each case trips a different check: 249 ms is loud but just too short, the second claims a full
  // second without a sample, and the third has all 16000 samples at a level of only 0.001.
  const std::vector<std::pair<const char*, Recording>> cases = {
      {"shorter than 250 ms", speech_take(249ms)},
      {"no samples", Recording{{}, 1000ms}},
      {"silence", Recording{std::vector<float>(16000, 0.001f), 1000ms}},
  };
  for (const auto& [name, recording] : cases) {
    SCOPED_TRACE(name);
    // Drops the previous case's events so that the exact list of states below holds for this case
    // alone.
    app.events.clear();
    take = recording;
    dictate();
    EXPECT_EQ(state->phase(), Phase::Idle);
    EXPECT_EQ(states(), (std::vector<std::string>{state_json("listening"), state_json("idle")}));
    EXPECT_TRUE(loads.empty());
    EXPECT_TRUE(pasted.empty());
    run_helpers();
  }
  EXPECT_TRUE(state->history.value.items.empty());
}

// Unlike a silent take this one does reach the engine, and only its answer turns out to be blank.
// It must still end in idle, with nothing pasted and nothing kept.
TEST_F(PipelineTest, WhitespaceTranscriptIsNotPasted) {
  reply = std::string("  \n ");
  dictate();
  EXPECT_EQ(state->phase(), Phase::Idle);
  EXPECT_TRUE(pasted.empty());
  EXPECT_EQ(states().back(), state_json("idle"));
  EXPECT_TRUE(state->history.value.items.empty());
}

// A dictation that did not land is kept in the history, marked, and counted
// as dictated; the error says where else the text is.
TEST_F(PipelineTest, PasteFailuresKeepTheTextAndSayWhereItIs) {
  struct Case {
    const char* name;
    InjectError error;
    bool copy_works;
    std::string message;
    // Whether the copy is expected to be attempted, which is separate from whether it works. Only
    // the case where the clipboard itself failed expects no second try.
    bool copy_tried;
    std::string app = "Text Editor";
    bool can_grant = true;
  };
  // The message starts with "Copied to clipboard." only if the copy worked, and the rest depends
  // on the failure. A text nobody fetched gives the Ctrl+V hint in "Text Editor" but not in
  // "XTerm", and the Accessibility hint appears only where it can be granted.
  const std::vector<Case> cases = {
      {"no accessibility", InjectError::accessibility_missing(), true,
       "Copied to clipboard. Grant Accessibility to paste automatically.", true},
      {"no way to type on this desktop", InjectError::accessibility_missing(), true,
       "Copied to clipboard. Paste it yourself.", true, "Text Editor", false},
      {"keystroke failed", InjectError::keystroke("no XTEST"), true,
       "Copied to clipboard. could not synthesise keystrokes: no XTEST", true},
      {"keystroke failed and clipboard too", InjectError::keystroke("no XTEST"), false,
       "could not synthesise keystrokes: no XTEST", true},
      {"clipboard failed", InjectError::clipboard("no owner"), true, "clipboard unavailable: no owner", false},
      {"nobody fetched the text", InjectError::not_requested(), true, "Copied to clipboard. Paste it with Ctrl+V.",
       true},
      {"a terminal did not fetch it", InjectError::not_requested(), true, "Copied to clipboard. Paste it yourself.",
       true, "XTerm"},
  };
  std::size_t kept = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state->set_phase(Phase::Idle);
    app.events.clear();
    copied.clear();
    paste_error = c.error;
    copy_works = c.copy_works;
    // Starts from the installed seams and changes two of them, so the fixture's microphone, engine
    // and paste stay in place.
    auto seams = pipeline::seams();
    seams.frontmost_app_name = [app_name = c.app] { return std::optional<std::string>(app_name); };
    seams.can_grant_typing = [grant = c.can_grant] { return grant; };
    pipeline::set_seams(seams);
    dictate();
    // Neither history nor activity is cleared between cases, so both files must grow by exactly
    // one entry each time round.
    ++kept;
    EXPECT_EQ(state->phase(), Phase::Error);
    EXPECT_EQ(states().back(), state_json("error", c.message));
    EXPECT_EQ(!copied.empty(), c.copy_tried);
    EXPECT_EQ(app.payloads(events::kHistory).size(), 1u);
    run_helpers();
    EXPECT_TRUE(slept(pipeline::kIdleAfterError));

    const auto saved = vocira_core::history::History::load(state->history_path).value;
    ASSERT_EQ(saved.items.size(), kept);
    // The newest dictation comes first, so item 0 is the one just made.
    EXPECT_FALSE(saved.items[0].pasted);
    EXPECT_EQ(saved.items[0].text, "Hello world");
    EXPECT_EQ(saved.items[0].app_name, c.app);
    EXPECT_EQ(vocira_core::history::Activity::load(state->activity_path).value.entries.size(), kept);
  }
  // A pasted dictation is written as before, with no mark.
  paste_error.reset();
  dictate();
  const auto saved = vocira_core::history::History::load(state->history_path).value;
  ASSERT_EQ(saved.items.size(), kept + 1);
  EXPECT_TRUE(saved.items[0].pasted);
  // Only a failed paste leaves a mark in the file. An entry without one loads as pasted, as the
  // line above shows.
  EXPECT_EQ(vocira_core::read_file(state->history_path)->find(R"("pasted":true)"), std::string::npos);
}

// The stop arrives from inside start, before there is a recorder to stop. The microphone opens all
// the same, so start itself has to close it: one stop is counted, no state is ever sent, and no
// recorder is left behind.
TEST_F(PipelineTest, StopWhileTheMicrophoneOpensClosesItSilently) {
  on_capture = [this] { pipeline::stop(app, state); };
  pipeline::start(app, state);
  EXPECT_EQ(state->phase(), Phase::Idle);
  EXPECT_EQ(stops.load(), 1);
  EXPECT_TRUE(states().empty());
  auto guard = state->recorder.lock.lock();
  EXPECT_FALSE(state->recorder.value);
}

TEST_F(PipelineTest, RecorderFailures) {
  struct Case {
    const char* name;
    // Handed out one per attempt to open a microphone, in this order.
    std::vector<AudioError> errors;
    std::optional<std::string> message;  // none: the dictation goes on
  };
  // Only a chosen device that has gone leads to a second attempt. With one error queued that
  // attempt succeeds; with two, the user is told about the second error.
  const std::vector<Case> cases = {
      {"no device", {AudioError::no_input_device()}, "No microphone found."},
      {"other", {AudioError::other("device busy")}, "Microphone error: device busy"},
      {"chosen one gone", {AudioError::device_not_found("USB Mic")}, std::nullopt},
      {"chosen one gone, no default", {AudioError::device_not_found("USB Mic"), AudioError::no_input_device()},
       "No microphone found."},
  };
  set_settings([](vocira_core::Settings& s) { s.input_device = "USB Mic"; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state->set_phase(Phase::Idle);
    app.events.clear();
    devices.clear();
    capture_errors.assign(c.errors.begin(), c.errors.end());
    pipeline::start(app, state);
    if (c.message) {
      EXPECT_EQ(state->phase(), Phase::Error);
      EXPECT_EQ(states(), std::vector<std::string>{state_json("error", *c.message)});
    } else {
      // The second attempt asks for no device by name, which means the default one.
      EXPECT_EQ(devices, (std::vector<std::optional<std::string>>{"USB Mic", std::nullopt}));
      EXPECT_EQ(state->phase(), Phase::Listening);
      // Ends the running take so that the next case does not begin in the middle of a dictation.
      pipeline::cancel(app, state);
    }
    run_helpers();
  }
  EXPECT_TRUE(slept(pipeline::kIdleAfterNoRecorder));
}

// The sign-in is checked before the microphone is opened, so nobody speaks a dictation that could
// not be sent.
TEST_F(PipelineTest, CloudWithoutSignInAsksForIt) {
  set_settings([](vocira_core::Settings& s) { s.engine = vocira_core::settings::EngineKind::Cloud; });
  pipeline::start(app, state);
  EXPECT_TRUE(devices.empty());
  EXPECT_EQ(states(), std::vector<std::string>{state_json("error", "Sign in to use Vocira Cloud. Open Settings → Account.")});
}

TEST_F(PipelineTest, EngineFailuresEndTheDictation) {
  load_error = "The Best model isn't downloaded yet. Open Vocira to download it.";
  dictate();
  EXPECT_EQ(states().back(), state_json("error", *load_error));
  // A failed load leaves no engine key behind, so the next dictation tries to load again instead
  // of using a missing engine.
  EXPECT_TRUE(state->engine.key().empty());
  run_helpers();

  load_error.reset();
  // Takes effect because the first load failed and the engine is only made in the next dictation.
  reply = vocira_core::Err(std::string("decoder blew up"));
  dictate();
  // A load error is shown word for word, since it tells the user what to do; the decoder's own
  // text is replaced by a general message.
  EXPECT_EQ(states().back(), state_json("error", "Couldn't transcribe that. Try again."));
  EXPECT_TRUE(pasted.empty());
}

TEST_F(PipelineTest, EngineIsLoadedOncePerModel) {
  dictate();
  run_helpers();
  dictate();
  run_helpers();
  EXPECT_EQ(loads, std::vector<std::string>{"small"});

  set_settings([](vocira_core::Settings& s) { s.local_model = "best"; });
  dictate();
  run_helpers();
  // A change of model is noticed at the next dictation, with no explicit call to drop the old
  // engine.
  EXPECT_EQ(loads, (std::vector<std::string>{"small", "best"}));
  EXPECT_EQ(state->history.value.items.front().engine, "local:best");

  // A failed load keeps the engine that was there.
  set_settings([](vocira_core::Settings& s) { s.local_model = "fast"; });
  load_error = "Unknown model 'fast'";
  // Asked for directly, without a dictation, so that the only thing under test is what a failed
  // load does to the engine slot.
  EXPECT_FALSE(pipeline::ensure_engine(app, state));
  EXPECT_EQ(state->engine.key(), "local:best");
}

TEST_F(PipelineTest, WarmUpLoadsAheadAndSkipsTheCloud) {
  pipeline::warm_up(app, state);
  EXPECT_EQ(loads, std::vector<std::string>{"small"});
  EXPECT_TRUE(states().empty());  // no "Loading model…" while nobody waits

  // Without this, the engine loaded above could be the reason why nothing is loaded, and the check
  // would not prove that the cloud setting is what skips it.
  state->invalidate_engine();
  set_settings([](vocira_core::Settings& s) { s.engine = vocira_core::settings::EngineKind::Cloud; });
  pipeline::warm_up(app, state);
  EXPECT_EQ(loads.size(), 1u);
}

TEST_F(PipelineTest, LevelMeterReportsAndStopsOverlongTakes) {
  // The take appears to have begun half a second beyond the limit, so the meter finds it overlong
  // without any real waiting.
  started_ago = pipeline::kMaxTake + 500ms;
  pipeline::start(app, state);
  // The meter reports the level and stops the take, which delivers it; a later round then runs the
  // return to idle that this stop queued.
  run_helpers();
  ASSERT_GE(app.events.size(), 3u);
  // The 0.5 is the fixed level of FakeCapture.
  EXPECT_EQ(app.events[2], (std::pair<std::string, std::string>{"vocira://level", "0.5"}));
  EXPECT_EQ(pasted.size(), 1u);
  EXPECT_NE(states().back().find(R"("phase":"idle")"), std::string::npos);
  EXPECT_EQ(state->history.value.items.size(), 1u);
}

TEST_F(PipelineTest, CommandsFollowThePhase) {
  const commands::Services services{&app, state, nullptr};
  // Runs one command body and checks that it succeeded with a null reply, which these commands
  // give even when the phase leaves them nothing to do.
  auto call = [&](commands::Reply (*body)(const commands::Services&)) {
    auto reply = body(services);
    EXPECT_TRUE(reply && reply->is_null());
  };
  call(&commands::toggle_dictation);
  EXPECT_EQ(state->phase(), Phase::Listening);
  call(&commands::start_dictation);  // already listening: nothing
  // One entry per opened microphone, so a second start while listening would show up here as 2.
  EXPECT_EQ(devices.size(), 1u);
  call(&commands::cancel_dictation);
  EXPECT_EQ(state->phase(), Phase::Idle);
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(states().back(), state_json("idle"));
  call(&commands::stop_dictation);  // idle: nothing
  // Just listening and idle from the cancelled take; a stop while idle sends no state of its own.
  EXPECT_EQ(states().size(), 2u);

  call(&commands::toggle_dictation);
  call(&commands::toggle_dictation);
  EXPECT_EQ(state->phase(), Phase::Done);
  // A press while the last dictation is still shown starts the next one, and
  // the press after it stops that one.
  call(&commands::toggle_dictation);
  EXPECT_EQ(state->phase(), Phase::Listening);
  // The cancelled take, the finished one and this one. No helpers have run in between, so the
  // start came from Done and not from Idle.
  EXPECT_EQ(devices.size(), 3u);
  call(&commands::toggle_dictation);
  EXPECT_EQ(state->phase(), Phase::Done);
  // Two and not three, because the cancelled take was never pasted.
  EXPECT_EQ(pasted.size(), 2u);
  call(&commands::start_dictation);
  EXPECT_EQ(state->phase(), Phase::Listening);
  call(&commands::stop_dictation);
  EXPECT_EQ(pasted.size(), 3u);
}

// The return to idle of a dictation does not end the one started after it.
TEST_F(PipelineTest, AnEarlierReturnToIdleLeavesTheNextDictationAlone) {
  dictate();
  ASSERT_EQ(state->phase(), Phase::Done);
  // Its helpers (the level meter, the return to idle) run only later.
  std::vector<std::function<void()>> first_helpers;
  {
    // Takes the first dictation's helpers out of the queue, so that they can be run late, after
    // the second one has ended.
    std::lock_guard lock(mutex);
    first_helpers.swap(pending);
  }
  pipeline::start(app, state);
  ASSERT_EQ(state->phase(), Phase::Listening);
  pipeline::stop(app, state);
  ASSERT_EQ(state->phase(), Phase::Done);
  const auto hides = [&] {
    const auto calls = app.recorded_calls();
    return std::count(calls.begin(), calls.end(), "hide overlay");
  };
  const auto shown = states().size();
  // Both dictations are in Done, so the phase alone does not tell them apart; the late helpers
  // must notice that a newer dictation has taken over and leave its state and overlay alone.
  for (auto& job : first_helpers) job();
  EXPECT_EQ(state->phase(), Phase::Done);
  EXPECT_EQ(states().size(), shown);
  EXPECT_EQ(hides(), 0);
  // Now the second dictation's own helpers run, and they hide the overlay exactly once.
  run_helpers();
  EXPECT_EQ(state->phase(), Phase::Idle);
  EXPECT_EQ(hides(), 1);
}

}  // namespace
}  // namespace vocira_desktop_lib

namespace vocira_desktop_lib {
namespace {

// Uses the real loader on an empty folder, without the fixture's seams. An unknown id is refused
// as such, while a known one is reported by its display name: "small" is called Balanced.
TEST(LoadWhisperEngine, RefusesWhatItCannotLoad) {
  vocira_test::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"large", "Unknown model 'large'"},
      {"best", "The Best model isn't downloaded yet. Open Vocira to download it."},
      {"small", "The Balanced model isn't downloaded yet. Open Vocira to download it."},
  };
  for (const auto& [id, message] : cases) {
    auto engine = pipeline::load_whisper_engine(dir.path(), id);
    ASSERT_FALSE(engine) << id;
    EXPECT_EQ(engine.error(), message);
  }
}

}  // namespace
}  // namespace vocira_desktop_lib
