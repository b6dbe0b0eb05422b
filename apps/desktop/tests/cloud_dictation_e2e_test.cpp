// A cloud dictation end to end in a private desktop: the real microphone
// capture on the virtual microphone, the token in a real keyring, the
// loopback stand-in for the service, and the paste into a real X client.
// Runs only when its integration test sets VOCIRA_CLOUD_E2E (see
// tests/integration/cloud.cmake); anywhere else it is skipped.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "cloud_test_support.hpp"
#include "line_child.hpp"
#include "test_wav.hpp"
#include "vocira/cloud/keychain.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/pipeline_cloud.hpp"

namespace vocira_desktop_lib {
namespace {

using namespace std::chrono_literals;
using vocira_cloud::testing::ClientFrame;
using vocira_cloud::testing::HttpAnswer;
using vocira_cloud::testing::HttpExchange;
using vocira_cloud::testing::RealtimePeer;
using vocira_inject::testing::hex;
using vocira_inject::testing::LineChild;

// A 16 kHz mono 16-bit WAV of a tone, loud enough to count as speech.
void write_tone(const std::string& path, double seconds) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 16000.0));
  }
  vocira_test::write_wav(path, samples);
}

// Whether the sound server plays any stream (the tone's player has begun).
bool sound_server_plays() {
  FILE* listing = ::popen("pactl list short sink-inputs", "r");
  if (listing == nullptr) return false;
  char line[256];
  const bool any = std::fgets(line, sizeof line, listing) != nullptr;
  ::pclose(listing);
  return any;
}

TEST(CloudDictationEndToEnd, HeldDictationStreamsShowsPartialsAndPastesThePolishedText) {
  const char* window_program = std::getenv("VOCIRA_TEST_WINDOW");
  if (std::getenv("VOCIRA_CLOUD_E2E") == nullptr || window_program == nullptr) {
    GTEST_SKIP() << "runs in its integration test only";
  }
  // Declared before the service, whose destructor waits for its handler.
  std::mutex mutex;
  std::vector<std::size_t> frames;
  std::atomic<bool> end_seen{false};
  vocira_cloud::testing::FakeService service;
  service.on_realtime([&](const HttpExchange& upgrade, RealtimePeer& peer) {
    EXPECT_EQ(upgrade.headers.at("authorization"), "Bearer e2e-token");
    (void)peer.read();  // start
    bool told = false;
    for (;;) {
      auto frame = peer.read();
      if (frame.kind == ClientFrame::Kind::Closed) return;
      if (frame.kind == ClientFrame::Kind::Binary) {
        std::lock_guard lock(mutex);
        frames.push_back(frame.data.size());
        // A full frame arrives while the key is still held.
        if (!told) peer.send_text(R"({"type":"delta","text":"hello from"})");
        told = true;
      } else if (frame.data == R"({"type":"end"})") {
        end_seen = true;
        peer.send_text(R"({"type":"done","text":"hello from the cloud","words":4})");
        (void)peer.read();
        return;
      }
    }
  });
  service.on_http([](const HttpExchange& exchange) {
    if (exchange.target == "/v1/me") return HttpAnswer{200, R"({"email":"e2e@example.test"})"};
    if (exchange.target == "/v1/polish") return HttpAnswer{200, R"({"text":"Hello from the cloud."})"};
    return HttpAnswer{404, "", "text/plain"};
  });

  // The token as a previous sign-in left it in the keyring.
  ASSERT_TRUE(vocira_cloud::keychain::store("e2e-token", service.base()));
  vocira_test::TempDir dir;
  auto& app = testing::lasting_app();
  auto state = testing::cloud_state(dir, service.base());
  auto seams = account::default_seams();
  seams.cloud_available = [] { return true; };
  state->seams.account = std::make_shared<account::Seams>(std::move(seams));
  {
    auto guard = state->settings_store.lock.lock();
    state->settings_store.value.engine = vocira_core::settings::EngineKind::Cloud;
    state->settings_store.value.polish = true;
  }
  boost::asio::io_context runtime;
  account::start(app, state, runtime.get_executor());
  runtime.run();
  ASSERT_TRUE(state->account()) << "the start-up refresh reads the account";

  pipeline::Seams pipeline_seams;
  pipeline_seams.run_blocking = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  pipeline::set_seams(pipeline_seams);

  LineChild window({window_program});
  ASSERT_EQ(window.next_line(20s), "READY");
  const std::string tone = (dir.path() / "tone.wav").string();
  // Longer than any dictation here: on a loaded machine the capture can take
  // seconds to deliver its first block. The player is stopped at the end.
  write_tone(tone, 60);
  LineChild player({"paplay", "--device=virt_sink", tone});
  player.close_input();
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!sound_server_plays() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(sound_server_plays()) << "the tone never started";

  pipeline::start(app, state);
  ASSERT_EQ(state->phase(), Phase::Listening);
  ASSERT_TRUE(app.wait_for(events::kPartial, "\"hello from\"", 60s)) << "no partial text while held";
  EXPECT_EQ(state->phase(), Phase::Listening);
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(frames.empty());
    // Whole capture blocks gathered up to the 262,144-byte limit (8.192 s).
    EXPECT_LE(frames.front(), 262'144u);
    EXPECT_GT(frames.front(), 250'000u);
  }
  // Frames arrive in the order they were sent: one more frame after the
  // partial means no end was sent while the key was held.
  const auto held_limit = std::chrono::steady_clock::now() + 60s;
  auto frames_seen = [&] {
    std::lock_guard lock(mutex);
    return frames.size();
  };
  while (frames_seen() < 2 && std::chrono::steady_clock::now() < held_limit) std::this_thread::sleep_for(20ms);
  ASSERT_GE(frames_seen(), 2u) << "streaming stopped while the key was held";
  EXPECT_FALSE(end_seen);
  pipeline::stop(app, state);
  ASSERT_TRUE(app.wait_for(events::kState, "\"phase\":\"done\"", 60s));
  EXPECT_EQ(window.next_line(30s), "PASTE " + hex("Hello from the cloud. "));
  EXPECT_TRUE(end_seen);
  EXPECT_TRUE(player.stop()) << "the tone played to the end of the dictation";
  pipeline::set_seams({});
}

}  // namespace
}  // namespace vocira_desktop_lib
