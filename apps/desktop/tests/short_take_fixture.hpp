// A state in a fresh folder whose dictations are takes too short to
// transcribe, so stopping one returns to idle at once: for tests of what
// shortcut presses and releases do to the dictation.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "fake_app.hpp"
#include "temp_dir.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::testing {

struct ShortCapture : pipeline::Capture {
  float level() const override { return 0; }
  std::chrono::steady_clock::time_point started() const override { return std::chrono::steady_clock::now(); }
  vocira_core::Result<vocira_audio::Recording, vocira_audio::AudioError> stop() override {
    return vocira_audio::Recording{{0.5f}, std::chrono::milliseconds(10)};
  }
};

class ShortTakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = AppState::create(Folders{dir.path() / "config", dir.path() / "data"}, {});
    ASSERT_TRUE(created);
    state = *created;
    pipeline::Seams seams;
    seams.start_capture = [](std::optional<std::string>)
        -> vocira_core::Result<std::unique_ptr<pipeline::Capture>, vocira_audio::AudioError> {
      return std::unique_ptr<pipeline::Capture>(std::make_unique<ShortCapture>());
    };
    seams.spawn = [](std::function<void()>) {};
    pipeline::set_seams(std::move(seams));
  }
  void TearDown() override { pipeline::set_seams({}); }
  void set_activation(vocira_core::settings::Activation activation) {
    auto guard = state->settings_store.lock.lock();
    state->settings_store.value.activation = activation;
  }

  vocira_test::TempDir dir;
  FakeApp app;
  std::shared_ptr<AppState> state;
};

}  // namespace vocira_desktop_lib::testing
