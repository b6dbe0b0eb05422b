#include "vocira/desktop/pipeline_cloud.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "cloud_test_support.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib {
namespace {

using namespace std::chrono_literals;
using testing::StreamingCapture;
using vocira_cloud::testing::ClientFrame;
using vocira_cloud::testing::HttpAnswer;
using vocira_cloud::testing::HttpExchange;
using vocira_cloud::testing::RealtimePeer;

// What one realtime connection received.
struct Connection {
  // The first frame read from the client, kept as raw text so that tests can compare session ids.
  std::string start;
  // Sizes in bytes, not samples: the expectations count two bytes for each sample fed.
  std::vector<std::size_t> frame_sizes;
  // Set only when the end frame arrived, which tells a finished session from one the client simply
  // closed.
  bool ended = false;
};

class PipelineCloudTest : public ::testing::Test {
 protected:
  // Some tests call this again after changing finish_timeout or grace. Both values are copied into
  // the seams here, so a change made afterwards has no effect until the store, state and seams are
  // rebuilt.
  void SetUp() override {
    store = std::make_shared<testing::MemoryTokenStore>();
    // The token is put both here and in the state below, because signing out has to clear both and
    // the tests check each one.
    store->token = "tok";
    auto seams = testing::memory_account_seams(store, std::make_shared<std::vector<std::string>>());
    seams.connection.finish_timeout = finish_timeout;
    state = testing::cloud_state(dir, service.base());
    state->seams.account = std::make_shared<account::Seams>(std::move(seams));
    {
      auto guard = state->settings_store.lock.lock();
      state->settings_store.value.engine = vocira_core::settings::EngineKind::Cloud;
      state->settings_store.value.polish = true;
      // The spaces around the second word are deliberate input: the polish request is expected to
      // carry them unchanged.
      state->settings_store.value.vocabulary = {"Vocira", " Ada "};
    }
    state->set_token("tok");
    state->set_account(records::Account{"ada@example.test"});

    pipeline::Seams seams_p;
    // Called from a pipeline thread while the test thread may be reading, hence the lock. The
    // empty result reports a successful paste.
    seams_p.paste = [this](std::string_view text, bool) -> vocira_core::Result<void, vocira_inject::InjectError> {
      std::lock_guard lock(mutex);
      pasted.emplace_back(text);
      return {};
    };
    seams_p.copy_to_clipboard = [](std::string) -> vocira_core::Status { return {}; };
    // This name comes back as the context field of the polish request.
    seams_p.frontmost_app_name = [] { return std::optional<std::string>("Text Editor"); };
    // A real detached thread, so start and stop return while the work goes on. Nothing joins it,
    // which is why tests wait on events or recorded results.
    seams_p.run_blocking = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    // The level meter and the return to idle are not part of these tests.
    seams_p.spawn = [](std::function<void()>) {};
    // Pauses the pipeline asks for through this seam take no time.
    seams_p.sleep = [](std::chrono::milliseconds) {};
    pipeline::set_seams(std::move(seams_p));
    state->seams.cloud = std::make_shared<pipeline::CloudSeams>(pipeline::CloudSeams{
        [this](std::optional<std::string>, vocira_audio::ChunkSink sink) -> pipeline::CaptureResult {
          // The pipeline owns the capture. Only a raw pointer is kept, so a test may feed it only
          // while the dictation still holds it, between start and stop or cancel.
          auto capture = std::make_unique<StreamingCapture>(std::move(sink));
          std::lock_guard lock(mutex);
          captures.push_back(capture.get());
          return std::unique_ptr<pipeline::Capture>(std::move(capture));
        },
        grace});
    // The answer is read from the fixture at request time, so a test can replace polish_answer
    // after SetUp, as long as it does so before starting the dictation.
    service.on_http([this](const HttpExchange& exchange) {
      if (exchange.target != "/v1/polish") return HttpAnswer{404, "", "text/plain"};
      return polish_answer;
    });
  }

  // The installed seams capture this fixture, so they have to be replaced before it is destroyed.
  void TearDown() override { pipeline::set_seams({}); }

  // A service that answers with deltas at once and with `final_text` after
  // the end frame; it records what each connection received.
  void serve_sessions(std::vector<std::string> deltas, std::string final_text) {
    // The texts are captured by value because the handler runs after this call has returned. They
    // are pasted into JSON without escaping, so they must not contain quotes or backslashes.
    service.on_realtime([this, deltas, final_text](const HttpExchange&, RealtimePeer& peer) {
      Connection seen;
      auto frame = peer.read();
      seen.start = frame.data;
      for (const auto& delta : deltas) peer.send_text(R"({"type":"delta","text":")" + delta + R"("})");
      for (;;) {
        frame = peer.read();
        if (frame.kind == ClientFrame::Kind::Binary) seen.frame_sizes.push_back(frame.data.size());
        if (frame.kind == ClientFrame::Kind::Closed) break;
        // Compares the exact bytes: an end frame with other spacing or extra fields would be
        // ignored, and the session would run on until the client closed it.
        if (frame.kind == ClientFrame::Kind::Text && frame.data == R"({"type":"end"})") {
          seen.ended = true;
          peer.send_text(R"({"words":2,"type":"done","text":")" + final_text + R"("})");
          (void)peer.read();
          break;
        }
      }
      // The record is added only once the session is over, so a test has to wait for the count
      // even after the dictation is done. Locking this late also keeps a slow session from
      // blocking the other users of the mutex.
      std::lock_guard lock(mutex);
      connections.push_back(seen);
    });
  }

  // Counts captures in the order they were opened, across dictations. An index whose microphone
  // was never opened throws instead of returning null.
  StreamingCapture* capture(std::size_t i) {
    std::lock_guard lock(mutex);
    return captures.at(i);
  }
  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<std::string> pasted_texts() {
    std::lock_guard lock(mutex);
    return pasted;
  }
  std::vector<Connection> seen_connections() {
    std::lock_guard lock(mutex);
    return connections;
  }
  // Looks for the phase as a piece of the state event's JSON, so it depends on that field being
  // written without spaces.
  bool wait_for_phase(std::string_view phase, std::chrono::milliseconds timeout = 10s) {
    return app.wait_for(events::kState, "\"phase\":\"" + std::string(phase) + "\"", timeout);
  }
  // Polls every 5 ms and checks at least once, even with a zero timeout. The condition runs with
  // no lock held, so it may call the accessors above, which lock the mutex themselves.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Both limits are generous, so that only the tests that shorten them run into them.
  std::chrono::milliseconds finish_timeout = 5s;
  std::chrono::milliseconds grace = 3s;
  // What the service's handlers use is declared before the service: its
  // destructor waits for a connection still closing after the test's end.
  HttpAnswer polish_answer{200, R"({"text":"Hello there, Ada.","model":"x"})"};
  // Guards captures, pasted and connections, which the test thread shares with pipeline and
  // service threads.
  std::mutex mutex;
  std::vector<StreamingCapture*> captures;
  std::vector<std::string> pasted;
  std::vector<Connection> connections;
  vocira_cloud::testing::FakeService service;
  vocira_test::TempDir dir;
  testing::FakeApp& app = testing::lasting_app();
  std::shared_ptr<testing::MemoryTokenStore> store;
  std::shared_ptr<AppState> state;
};

TEST_F(PipelineCloudTest, StreamsWhileHeldShowsPartialsAndPastesThePolishedText) {
  serve_sessions({"Hel", "lo there"}, "hello there");
  pipeline::start(app, state);
  // Waiting before any stop proves that partial text is shown while the key is still held.
  ASSERT_TRUE(app.wait_for(events::kPartial, "\"Hello there\""));
  // Each event carries the whole text so far, not the delta: "Hel", then "Hel" + "lo there". The
  // empty one comes first, before any delta.
  EXPECT_EQ(app.payloads(events::kPartial), (std::vector<std::string>{"\"\"", "\"Hel\"", "\"Hello there\""}));
  for (int i = 0; i < 3; ++i) capture(0)->feed(std::vector<float>(1600, 0.25f));
  pipeline::stop(app, state);
  ASSERT_TRUE(wait_for_phase("done"));
  EXPECT_EQ(pasted_texts(), std::vector<std::string>{"Hello there, Ada. "});

  // The paste can finish before the service has recorded the closed connection.
  ASSERT_TRUE(wait_until([&] { return seen_connections().size() == 1; }));
  const auto seen = seen_connections().front();
  // The session id differs on every run, so only its length is checked: the frame with an empty id
  // plus 36 characters.
  ASSERT_EQ(seen.start.size(), std::string(R"({"type":"start","sessionId":"","language":null})").size() + 36);
  EXPECT_EQ(seen.start.rfind(R"({"type":"start","sessionId":")", 0), 0u);
  // Three feeds arrive as one frame: 3 × 1600 samples × 2 bytes = 9600 bytes.
  EXPECT_EQ(seen.frame_sizes, std::vector<std::size_t>{3 * 1600 * 2});
  EXPECT_TRUE(seen.ended);

  const auto requests = service.requests();
  ASSERT_EQ(requests.back().target, "/v1/polish");
  // The text to polish is already cleaned, with a capital H, while the history below keeps the
  // service's own "hello there".
  EXPECT_EQ(requests.back().body, R"({"text":"Hello there","vocabulary":["Vocira"," Ada "],"context":"Text Editor"})");
  EXPECT_EQ(requests.back().headers.at("authorization"), "Bearer tok");
  auto guard = state->history.lock.lock();
  ASSERT_EQ(state->history.value.items.size(), 1u);
  EXPECT_EQ(state->history.value.items.front().engine, "vocira-cloud");
  EXPECT_EQ(state->history.value.items.front().raw_text, "hello there");
}

// The service answers polish with a 500, so the cleaned text is pasted with its trailing space and
// the dictation still ends as done, not as an error.
TEST_F(PipelineCloudTest, PolishFailureOrNoAccountPastesTheCleanedText) {
  serve_sessions({}, "hello there");
  polish_answer = HttpAnswer{500, R"({"message":"down"})"};
  pipeline::start(app, state);
  capture(0)->feed(std::vector<float>(1600, 0.25f));
  pipeline::stop(app, state);
  ASSERT_TRUE(wait_for_phase("done"));
  EXPECT_EQ(pasted_texts(), std::vector<std::string>{"Hello there "});
}

// A final text of blanks only counts as nothing said: no paste and no error, just a return to
// idle.
TEST_F(PipelineCloudTest, EmptyFinalTextReturnsToIdle) {
  serve_sessions({}, " ");
  pipeline::start(app, state);
  capture(0)->feed(std::vector<float>(1600, 0.25f));
  pipeline::stop(app, state);
  ASSERT_TRUE(wait_until([&] { return state->phase() == Phase::Idle; }));
  EXPECT_TRUE(pasted_texts().empty());
}

// Failures of the service, each with the user's message and whether the
// user is signed out by it.
TEST_F(PipelineCloudTest, ServiceFailuresEndTheDictation) {
  struct Case {
    std::string name;
    std::function<void(vocira_cloud::testing::FakeService&)> script;
    std::string message;
    bool signs_out;
  };
  // Builds a script whose service waits for the first client frame, answers with the error and
  // then reads until the client closes. The strings are captured by value because the handler
  // outlives this call.
  auto error_frame = [](std::string code, std::string message) {
    return [code, message](vocira_cloud::testing::FakeService& s) {
      s.on_realtime([code, message](const HttpExchange&, RealtimePeer& peer) {
        (void)peer.read();
        peer.send_text(R"({"type":"error","code":")" + code + R"(","message":")" + message + R"("})");
        while (peer.read().kind != ClientFrame::Kind::Closed) {
        }
      });
    };
  };
  const std::vector<Case> cases = {
      {"error frame", error_frame("quota", "Out of minutes"), "Vocira Cloud: Out of minutes", false},
      {"too long", error_frame("too_long", "x"), "That recording was too long. Try again in shorter bursts.", false},
      {"unauthorized frame", error_frame("unauthorized", "x"), "Signed out. Sign in again in Settings.", true},
      {"upgrade 401", [](vocira_cloud::testing::FakeService& s) { s.refuse_upgrade(401); },
       "Signed out. Sign in again in Settings.", true},
      {"upgrade 500", [](vocira_cloud::testing::FakeService& s) { s.refuse_upgrade(500); },
       "Couldn't reach Vocira Cloud. Check your connection.", false},
  };
  for (const auto& c : cases) {
    // A new service and app for each case keep scripts and event counts from carrying over to the
    // next one.
    vocira_cloud::testing::FakeService own;
    c.script(own);
    vocira_test::TempDir folder;
    auto& watcher = testing::lasting_app();
    // The new state takes over the old one's seams, so it still uses the fixture's captures and
    // token store.
    state = testing::cloud_state(folder, own.base(), state->seams);
    {
      auto guard = state->settings_store.lock.lock();
      state->settings_store.value.engine = vocira_core::settings::EngineKind::Cloud;
    }
    state->set_token("tok");
    // The store is shared by all cases, and one that signs out empties it, so it is filled again
    // each time.
    store->token = "tok";
    pipeline::start(watcher, state);
    // While the key is still held.
    ASSERT_TRUE(watcher.wait_for(events::kState, c.message)) << c.name;
    EXPECT_EQ(state->phase(), Phase::Error) << c.name;
    // Releasing the key after the failure must not start a finish or replace the message: the
    // phase stays at error.
    pipeline::stop(watcher, state);
    EXPECT_EQ(state->phase(), Phase::Error) << c.name;
    EXPECT_EQ(!state->token(), c.signs_out) << c.name;
    EXPECT_EQ(!store->token, c.signs_out) << c.name;
    EXPECT_EQ(watcher.payloads(events::kAccount).size(), c.signs_out ? 1u : 0u) << c.name;
    // The failure alone has to let go of the recorder, or the microphone would stay open.
    auto guard = state->recorder.lock.lock();
    EXPECT_FALSE(state->recorder.value) << c.name;
  }
}

TEST_F(PipelineCloudTest, FinishThatGetsNoAnswerTimesOut) {
  finish_timeout = 300ms;
  // Rebuilds the seams with the 300 ms limit set above. The service then reads frames but never
  // answers the end of the audio.
  SetUp();
  service.on_realtime([](const HttpExchange&, RealtimePeer& peer) {
    while (peer.read().kind != ClientFrame::Kind::Closed) {
    }
  });
  pipeline::start(app, state);
  capture(0)->feed(std::vector<float>(1600, 0.25f));
  pipeline::stop(app, state);
  ASSERT_TRUE(app.wait_for(events::kState, "Couldn't reach Vocira Cloud. Check your connection."));
}

TEST_F(PipelineCloudTest, AudioOfAStopBeforeTheConnectionReachesItWithinTheGrace) {
  serve_sessions({}, "late but fine");
  // 700 ms is well inside the 3 s grace, so stop comes first and the audio has to be held until
  // the connection is up: 1600 + 800 samples, sent as 4800 bytes in one frame.
  service.delay_upgrades({700ms});
  pipeline::start(app, state);
  capture(0)->feed(std::vector<float>(1600, 0.25f));
  capture(0)->feed(std::vector<float>(800, 0.25f));
  pipeline::stop(app, state);
  ASSERT_TRUE(wait_for_phase("done"));
  ASSERT_TRUE(wait_until([&] { return seen_connections().size() == 1; }));
  EXPECT_EQ(seen_connections().front().frame_sizes, std::vector<std::size_t>{2400 * 2});
}

TEST_F(PipelineCloudTest, NoConnectionWithinTheGraceSaysSo) {
  // The grace of 200 ms runs out long before the upgrade at 1500 ms, so the dictation gives up
  // first.
  grace = 200ms;
  SetUp();
  serve_sessions({}, "too late");
  service.delay_upgrades({1500ms});
  pipeline::start(app, state);
  capture(0)->feed(std::vector<float>(1600, 0.25f));
  pipeline::stop(app, state);
  ASSERT_TRUE(app.wait_for(events::kState, "Vocira Cloud wasn't connected yet. Try again."));
  // The connection that completes afterwards is closed, not kept.
  ASSERT_TRUE(wait_until([&] { return seen_connections().size() == 1; }));
  EXPECT_FALSE(seen_connections().front().ended);
  EXPECT_TRUE(seen_connections().front().frame_sizes.empty());
}

// A sign-in refused after the dictation let go of its connection (a stop
// past the grace, or a cancel) still signs out and says so: the expired
// token is not tried again by the next dictation.
TEST_F(PipelineCloudTest, SignInRefusedAfterTheDictationEndedStillSignsOut) {
  grace = 200ms;
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "stopped past the grace");
    // Run for each round, because the sign-out of the first round empties the token store.
    SetUp();
    vocira_cloud::testing::FakeService own;
    own.refuse_upgrade(401);
    own.delay_upgrades({1500ms});
    vocira_test::TempDir folder;
    auto& watcher = testing::lasting_app();
    state = testing::cloud_state(folder, own.base(), state->seams);
    {
      auto guard = state->settings_store.lock.lock();
      state->settings_store.value.engine = vocira_core::settings::EngineKind::Cloud;
    }
    state->set_token("tok");
    pipeline::start(watcher, state);
    if (cancelled) {
      pipeline::cancel(watcher, state);
    } else {
      pipeline::stop(watcher, state);
      // Reached after 200 ms, while the refusal takes 1500 ms, so the dictation is over before the
      // 401 arrives.
      ASSERT_TRUE(watcher.wait_for(events::kState, std::string(pipeline::kNotConnectedYet)));
    }
    ASSERT_TRUE(watcher.wait_for(events::kState, std::string(pipeline::kSignedOut)));
    EXPECT_FALSE(state->token());
    EXPECT_FALSE(store->token);
    EXPECT_EQ(watcher.payloads(events::kAccount), std::vector<std::string>{"null"});

    // The phase is set by hand because the spawn seam drops its jobs, so nothing here brings it
    // back to idle.
    state->set_phase(Phase::Idle);
    pipeline::start(watcher, state);
    ASSERT_TRUE(watcher.wait_for(events::kState, "Sign in to use Vocira Cloud."));
    // The refused upgrade is the one request counted. The second start has to stop at the missing
    // token without contacting the service.
    EXPECT_EQ(own.requests().size(), 1u) << "the expired token was not sent again";
  }
}

// The address is checked before anything is opened or sent, so the dictation fails with the token
// kept and no capture made.
TEST_F(PipelineCloudTest, PlainAddressToAnotherMachineSaysToUseHttps) {
  state = testing::cloud_state(dir, "http://api.example.test", state->seams);
  {
    auto guard = state->settings_store.lock.lock();
    state->settings_store.value.engine = vocira_core::settings::EngineKind::Cloud;
  }
  state->set_token("tok");
  pipeline::start(app, state);
  ASSERT_TRUE(app.wait_for(events::kState, std::string(pipeline::kHttpsRequired)));
  EXPECT_EQ(state->phase(), Phase::Error);
  EXPECT_TRUE(state->token()) << "the address is at fault, not the sign-in";
  std::lock_guard lock(mutex);
  EXPECT_TRUE(captures.empty()) << "the microphone was not opened";
}

// The scheme is matched in any letter case, and plain ws is refused like plain http. Loopback
// names and addresses are allowed with any port, including the bracketed IPv6 form.
TEST(CloudAddress, PlainHttpOnlyToThisComputer) {
  for (const std::string refused : {"http://api.vocira.example", "HTTP://10.0.0.7:8787/", "ws://api.example.test"}) {
    EXPECT_TRUE(pipeline::refuses_cloud_address(refused)) << refused;
  }
  for (const std::string allowed :
       {"https://api.vocira.example", "http://localhost:8787", "http://127.0.0.1:1", "http://[::1]:1"}) {
    EXPECT_FALSE(pipeline::refuses_cloud_address(allowed)) << allowed;
  }
}

// A connection that completes after its dictation was cancelled is closed;
// the next dictation's first words reach the next session.
TEST_F(PipelineCloudTest, LateConnectionOfACancelledDictationIsClosed) {
  serve_sessions({}, "second");
  // The first connection is held for 800 ms and the second is not, so the cancelled dictation's
  // connection completes while the next one records.
  service.delay_upgrades({800ms, 0ms});
  pipeline::start(app, state);
  capture(0)->feed(std::vector<float>(1600, 0.25f));
  pipeline::cancel(app, state);
  pipeline::start(app, state);
  // Index 1, because the cancelled dictation opened capture 0.
  capture(1)->feed(std::vector<float>(400, 0.25f));
  // Let the first connection complete while the second dictation records.
  ASSERT_TRUE(wait_until([&] { return seen_connections().size() == 1; }));
  // Samples fed before and after the late connection closes must all reach the second session: 400
  // + 400 samples make 1600 bytes.
  capture(1)->feed(std::vector<float>(400, 0.25f));
  pipeline::stop(app, state);
  ASSERT_TRUE(wait_for_phase("done"));
  // The fixed polish answer is pasted whatever the session returned, so this shows one paste in
  // total, not which text was spoken.
  EXPECT_EQ(pasted_texts(), std::vector<std::string>{"Hello there, Ada. "});
  ASSERT_TRUE(wait_until([&] { return seen_connections().size() == 2; }));
  // Records are added as sessions end, and the wait above saw one while the second was still
  // recording, so index 0 is the cancelled one.
  const auto first = seen_connections()[0];
  const auto second = seen_connections()[1];
  EXPECT_FALSE(first.ended);
  EXPECT_TRUE(first.frame_sizes.empty());
  EXPECT_TRUE(second.ended);
  EXPECT_EQ(second.frame_sizes, std::vector<std::size_t>{800 * 2});
  EXPECT_NE(first.start, second.start);
}

// Both error types have to give the same words for the same cause. A service's own text is passed
// on behind a prefix, while the detail of a network error is dropped.
TEST(CloudMessages, ForEveryError) {
  using vocira_core::stream::StreamError;
  using vocira_cloud::CloudError;
  EXPECT_EQ(pipeline::stream_error_message(StreamError::not_signed_in()), "Signed out. Sign in again in Settings.");
  EXPECT_EQ(pipeline::stream_error_message(StreamError::too_long()),
            "That recording was too long. Try again in shorter bursts.");
  EXPECT_EQ(pipeline::stream_error_message(StreamError::service("busy")), "Vocira Cloud: busy");
  EXPECT_EQ(pipeline::stream_error_message(StreamError::network("x")),
            "Couldn't reach Vocira Cloud. Check your connection.");
  EXPECT_EQ(pipeline::cloud_error_message(CloudError::not_signed_in()), "Signed out. Sign in again in Settings.");
  EXPECT_EQ(pipeline::cloud_error_message(CloudError::service("busy")), "Vocira Cloud: busy");
  EXPECT_EQ(pipeline::cloud_error_message(CloudError::network("x")),
            "Couldn't reach Vocira Cloud. Check your connection.");
}

}  // namespace
}  // namespace vocira_desktop_lib
