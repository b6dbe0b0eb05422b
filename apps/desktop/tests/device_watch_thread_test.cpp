// Passes of the device watch carried out: the list kept and announced, the
// notice shown only once no dictation runs.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "fake_app.hpp"
#include "temp_dir.hpp"
#include "vocira/desktop/device_watch_thread.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib {
namespace {

// Gives each test its own state in temporary folders and a fake app that records events and window
// calls. The tests call watch_pass themselves with a ready list, so they start no thread and
// decide when a pass happens.
class DeviceWatchPass : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = AppState::create(Folders{dir.path() / "config", dir.path() / "data"}, {"Built-in"});
    ASSERT_TRUE(created);
    state = *created;
  }

  // Returns the JSON payloads of the events with exactly this name, in the order they were sent.
  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [each, payload] : app->events) {
      if (each == name) out.push_back(payload);
    }
    return out;
  }

  // Searches the whole record, so it tells that the overlay was shown at some time, not that it is
  // still visible.
  bool overlay_shown() {
    const auto calls = app->recorded_calls();
    return std::find(calls.begin(), calls.end(), "show overlay") != calls.end();
  }

  // Declared first so that it is destroyed last, after the state whose folders lie in it.
  vocira_test::TempDir dir;
  boost::asio::io_context runtime;  // holds the notice's time-out, never run here
  std::shared_ptr<testing::FakeApp> app = std::make_shared<testing::FakeApp>();
  std::shared_ptr<AppState> state;
};

TEST_F(DeviceWatchPass, AnnouncesTheListAtOnceAndTheNoticeWhenIdle) {
  devices::DeviceWatch watch(state->devices(), std::nullopt);
  // The same object as `app`, seen through its interface, so what is sent through the handle can
  // be read from app->events.
  const std::shared_ptr<AppHandle> handle = app;

  // A USB microphone arrives during a dictation.
  state->set_phase(Phase::Listening);
  devices::watch_pass(runtime.get_executor(), handle, state, watch, {"USB Mic", "Built-in"});
  EXPECT_EQ(events_named(events::kDevices), (std::vector<std::string>{R"(["USB Mic","Built-in"])"}));
  EXPECT_EQ(state->devices(), (std::vector<std::string>{"USB Mic", "Built-in"}));
  EXPECT_TRUE(events_named(events::kDeviceChanged).empty());
  EXPECT_FALSE(overlay_shown());

  // The first idle pass reports it against what was live before.
  state->set_phase(Phase::Idle);
  devices::watch_pass(runtime.get_executor(), handle, state, watch, {"USB Mic", "Built-in"});
  // Still the one list event from the dictation: the list is the same as in the pass before, so
  // only the held notice goes out.
  EXPECT_EQ(events_named(events::kDevices).size(), 1u);
  EXPECT_EQ(events_named(events::kDeviceChanged),
            (std::vector<std::string>{R"({"device":"USB Mic","reason":"connected"})"}));
  EXPECT_TRUE(overlay_shown());

  // Nothing changed: nothing sent.
  const auto sent = app->events.size();
  devices::watch_pass(runtime.get_executor(), handle, state, watch, {"USB Mic", "Built-in"});
  EXPECT_EQ(app->events.size(), sent);
}

TEST_F(DeviceWatchPass, ChosenMicrophoneGoneAndBack) {
  {
    // The inner scope releases the lock before the passes run on this same thread.
    auto guard = state->settings_store.lock.lock();
    state->settings_store.value.input_device = "USB Mic";
  }
  // The watch has to start with the choice the settings hold; then the first pass sees a
  // microphone that was lost, not a choice that was changed.
  devices::DeviceWatch watch({"USB Mic", "Built-in"}, std::string("USB Mic"));
  const std::shared_ptr<AppHandle> handle = app;
  // No phase is set in this test: a newly created state has to count as idle, or the notices would
  // be held back.
  devices::watch_pass(runtime.get_executor(), handle, state, watch, {"Built-in"});
  devices::watch_pass(runtime.get_executor(), handle, state, watch, {"USB Mic", "Built-in"});
  EXPECT_EQ(events_named(events::kDeviceChanged),
            (std::vector<std::string>{R"({"device":"Built-in","reason":"unavailable"})",
                                      R"({"device":"USB Mic","reason":"restored"})"}));
  // One for each pass, since the list differs from the previous one both times.
  EXPECT_EQ(events_named(events::kDevices).size(), 2u);
}

}  // namespace
}  // namespace vocira_desktop_lib
