// The dictation shortcut on Wayland desktops, against the test's own desktop
// portal on a private session bus (VOCIRA_TEST_PORTAL=1 under the test
// desktop; skipped elsewhere): what is bound, presses and releases reaching
// the dictation as a grabbed shortcut's do, a refusal, a closed session, and
// the bound-command path where there is no portal.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "fake_app.hpp"
#include "temp_dir.hpp"
#include "test_portal.hpp"
#include "vocira/desktop/desktop_shortcuts.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib {
namespace {

using shortcuts::Binding;
using shortcuts::Path;
using vocira_core::settings::Activation;
using Calls = std::vector<std::string>;

// Runs the main loop the portal's signals arrive on until `done` holds.
template <typename Condition>
bool wait_until(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(2000);
  }
  return true;
}

// A take too short to transcribe: stopping returns to idle.
struct ShortCapture : pipeline::Capture {
  float level() const override { return 0; }
  std::chrono::steady_clock::time_point started() const override { return std::chrono::steady_clock::now(); }
  vocira_core::Result<vocira_audio::Recording, vocira_audio::AudioError> stop() override {
    return vocira_audio::Recording{{0.5f}, std::chrono::milliseconds(10)};
  }
};

class PortalShortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("VOCIRA_TEST_PORTAL") == nullptr) GTEST_SKIP() << "needs the test desktop's private bus";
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
  void set_activation(Activation activation) {
    auto guard = state->settings_store.lock.lock();
    state->settings_store.value.activation = activation;
  }
  bool binding_is(Binding binding) {
    return wait_until([&] { return shortcuts::path_status().binding == binding; });
  }
  bool phase_is(Phase phase) {
    return wait_until([&] { return state->phase() == phase; });
  }

  vocira_test::TempDir dir;
  testing::FakeApp app;
  std::shared_ptr<AppState> state;
};

TEST_F(PortalShortcuts, TheDesktopBindsTheShortcutAndItsKeysDriveDictation) {
  vocira_inject::testing::TestPortal portal({});
  ASSERT_TRUE(portal.owned());
  auto watch = shortcuts::portal_key_watch(app, state, nullptr);
  ASSERT_TRUE(shortcuts::register_shortcut(*watch, "Ctrl+Shift+Space"));
  ASSERT_TRUE(binding_is(Binding::Bound));
  EXPECT_EQ(shortcuts::path_status(), (shortcuts::PathStatus{Path::Portal, Binding::Bound, "CTRL+SHIFT+space"}));
  EXPECT_EQ(portal.calls(), (Calls{"shortcuts CreateSession",
                                   "shortcuts BindShortcuts dictation preferred=CTRL+SHIFT+space described=yes"}));

  set_activation(Activation::PushToTalk);
  portal.shortcut("dictation", true);
  ASSERT_TRUE(phase_is(Phase::Listening));
  portal.shortcut("dictation", false);
  ASSERT_TRUE(phase_is(Phase::Idle));

  set_activation(Activation::Toggle);
  portal.shortcut("dictation", true);
  ASSERT_TRUE(phase_is(Phase::Listening));
  portal.shortcut("dictation", false);
  portal.shortcut("dictation", true);
  ASSERT_TRUE(phase_is(Phase::Idle));

  // The user picks another trigger in the desktop's settings.
  portal.change_trigger("dictation", "Super+D");
  ASSERT_TRUE(wait_until([] { return shortcuts::path_status().trigger == "Super+D"; }));
}

TEST_F(PortalShortcuts, RefusedOrUnbindableShortcutsAreSaid) {
  vocira_inject::testing::TestPortal::Behaviour behaviour;
  behaviour.bind_response = 1;
  vocira_inject::testing::TestPortal portal(behaviour);
  ASSERT_TRUE(portal.owned());
  auto watch = shortcuts::portal_key_watch(app, state, nullptr);
  ASSERT_TRUE(shortcuts::register_shortcut(*watch, "Alt+Space"));
  ASSERT_TRUE(binding_is(Binding::Refused));

  auto fn = shortcuts::register_shortcut(*watch, "Fn");
  ASSERT_FALSE(fn);
  EXPECT_EQ(fn.error(),
            "Couldn't register “Fn”: the fn key doesn't reach Linux; use a right-side modifier on its own, like right "
            "Ctrl");
  auto unknown = shortcuts::register_shortcut(*watch, "Ctrl+§");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "“Ctrl+§” is not a valid shortcut: unknown key “§”");
  EXPECT_EQ(portal.calls().size(), 2u);  // nothing more was sent
}

TEST_F(PortalShortcuts, AClosedSessionIsBoundAgainOnce) {
  vocira_inject::testing::TestPortal portal({});
  ASSERT_TRUE(portal.owned());
  auto watch = shortcuts::portal_key_watch(app, state, nullptr);
  ASSERT_TRUE(shortcuts::register_shortcut(*watch, "Alt+Space"));
  ASSERT_TRUE(binding_is(Binding::Bound));
  portal.clear_calls();

  portal.close_sessions();
  ASSERT_TRUE(wait_until([&] { return portal.calls().size() == 2; }));
  ASSERT_TRUE(binding_is(Binding::Bound));
  EXPECT_EQ(portal.calls(),
            (Calls{"shortcuts CreateSession", "shortcuts BindShortcuts dictation preferred=ALT+space described=yes"}));
  set_activation(Activation::PushToTalk);
  portal.shortcut("dictation", true);
  ASSERT_TRUE(phase_is(Phase::Listening));
  portal.shortcut("dictation", false);
  ASSERT_TRUE(phase_is(Phase::Idle));

  // Closed again: said, not bound in a loop.
  portal.close_sessions();
  ASSERT_TRUE(binding_is(Binding::Closed));
  EXPECT_EQ(portal.calls().size(), 2u);
}

TEST_F(PortalShortcuts, WithoutThePortalTheUserBindsTheCommand) {
  auto watch = shortcuts::command_key_watch(nullptr);
  EXPECT_TRUE(shortcuts::register_shortcut(*watch, "Alt+Space"));
  EXPECT_EQ(shortcuts::path_status(), (shortcuts::PathStatus{Path::BoundCommand, Binding::None, ""}));
  EXPECT_FALSE(shortcuts::register_shortcut(*watch, "Fn"));
  auto capture = watch->start_capture();
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), "Couldn't watch the keyboard.");
}

}  // namespace
}  // namespace vocira_desktop_lib
