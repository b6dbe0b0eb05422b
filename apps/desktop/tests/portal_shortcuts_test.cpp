// The dictation shortcut on Wayland desktops, against the test's own desktop
// portal on a private session bus (VOCIRA_TEST_PORTAL=1 under the test
// desktop; skipped elsewhere): what is bound, presses and releases reaching
// the dictation as a grabbed shortcut's do, a refusal, a closed session, and
// the bound-command path where there is no portal.
#include <gtest/gtest.h>

#include <cstdlib>

#include "short_take_fixture.hpp"
#include "test_portal.hpp"
#include "vocira/desktop/desktop_shortcuts.hpp"

namespace vocira_desktop_lib {
namespace {

using shortcuts::Binding;
using shortcuts::Path;
using vocira_core::settings::Activation;
using vocira_inject::testing::wait_until;
using Calls = std::vector<std::string>;

// Adds waiting to the short-take fixture: the portal's answers and key signals arrive over the bus
// some time after the call that caused them, so a direct check could come too early.
class PortalShortcuts : public testing::ShortTakeTest {
 protected:
  void SetUp() override {
    // A skip here leaves SetUp before the base class has set anything up. The test body is then
    // not run, but gtest still calls TearDown.
    if (std::getenv("VOCIRA_TEST_PORTAL") == nullptr) GTEST_SKIP() << "needs the test desktop's private bus";
    ShortTakeTest::SetUp();
  }
  bool binding_is(Binding binding) {
    return wait_until([&] { return shortcuts::path_status().binding == binding; });
  }
  bool phase_is(Phase phase) {
    return wait_until([&] { return state->phase() == phase; });
  }
};

TEST_F(PortalShortcuts, TheDesktopBindsTheShortcutAndItsKeysDriveDictation) {
  vocira_inject::testing::TestPortal portal({});
  ASSERT_TRUE(portal.owned());
  auto watch = shortcuts::portal_key_watch(app, state, nullptr);
  // Success means only that the shortcut was accepted for binding; the desktop's answer comes
  // later and is awaited on its own.
  ASSERT_TRUE(shortcuts::register_shortcut(*watch, "Ctrl+Shift+Space"));
  ASSERT_TRUE(binding_is(Binding::Bound));
  EXPECT_EQ(shortcuts::path_status(), (shortcuts::PathStatus{Path::Portal, Binding::Bound, "CTRL+SHIFT+space"}));
  // A session has to exist before anything can be bound in it, and the shortcut goes out in the
  // portal's spelling: "Ctrl+Shift+Space" becomes "CTRL+SHIFT+space".
  EXPECT_EQ(portal.calls(), (Calls{"shortcuts CreateSession",
                                   "shortcuts BindShortcuts dictation preferred=CTRL+SHIFT+space described=yes"}));

  // Here the press starts the take and the release ends it.
  set_activation(Activation::PushToTalk);
  portal.shortcut("dictation", true);
  ASSERT_TRUE(phase_is(Phase::Listening));
  portal.shortcut("dictation", false);
  ASSERT_TRUE(phase_is(Phase::Idle));

  set_activation(Activation::Toggle);
  portal.shortcut("dictation", true);
  ASSERT_TRUE(phase_is(Phase::Listening));
  // In toggle mode the release must change nothing; it is the second press that ends the take.
  portal.shortcut("dictation", false);
  portal.shortcut("dictation", true);
  ASSERT_TRUE(phase_is(Phase::Idle));

  // The user picks another trigger in the desktop's settings.
  portal.change_trigger("dictation", "Super+D");
  // The new trigger shows up in the status without registering the shortcut again.
  ASSERT_TRUE(wait_until([] { return shortcuts::path_status().trigger == "Super+D"; }));
}

TEST_F(PortalShortcuts, RefusedOrUnbindableShortcutsAreSaid) {
  vocira_inject::testing::TestPortal::Behaviour behaviour;
  // A response other than zero is a refusal. Registering still succeeds below, and the refusal
  // appears only in the status.
  behaviour.bind_response = 1;
  vocira_inject::testing::TestPortal portal(behaviour);
  ASSERT_TRUE(portal.owned());
  auto watch = shortcuts::portal_key_watch(app, state, nullptr);
  ASSERT_TRUE(shortcuts::register_shortcut(*watch, "Alt+Space"));
  ASSERT_TRUE(binding_is(Binding::Refused));

  // This one fails at once, with a reason, because the shortcut is checked before the portal is
  // asked.
  auto fn = shortcuts::register_shortcut(*watch, "Fn");
  ASSERT_FALSE(fn);
  EXPECT_EQ(fn.error(),
            "Couldn't register “Fn”: the fn key doesn't reach Linux; use a right-side modifier on its own, like right "
            "Ctrl");
  auto unknown = shortcuts::register_shortcut(*watch, "Ctrl+§");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "“Ctrl+§” is not a valid shortcut: unknown key “§”");
  // The session and the one bind for Alt+Space; neither "Fn" nor "Ctrl+§" led to a request.
  EXPECT_EQ(portal.calls().size(), 2u);  // nothing more was sent
}

TEST_F(PortalShortcuts, AClosedSessionIsBoundAgainOnce) {
  vocira_inject::testing::TestPortal portal({});
  ASSERT_TRUE(portal.owned());
  auto watch = shortcuts::portal_key_watch(app, state, nullptr);
  ASSERT_TRUE(shortcuts::register_shortcut(*watch, "Alt+Space"));
  ASSERT_TRUE(binding_is(Binding::Bound));
  // From here on the list holds only what the closed session causes.
  portal.clear_calls();

  portal.close_sessions();
  // Waits for the new calls first, because the status may still say Bound from the old session and
  // would pass too early.
  ASSERT_TRUE(wait_until([&] { return portal.calls().size() == 2; }));
  ASSERT_TRUE(binding_is(Binding::Bound));
  EXPECT_EQ(portal.calls(),
            (Calls{"shortcuts CreateSession", "shortcuts BindShortcuts dictation preferred=ALT+space described=yes"}));
  // Shows that the new session's key signals reach the dictation, not just that the bind was sent.
  set_activation(Activation::PushToTalk);
  portal.shortcut("dictation", true);
  ASSERT_TRUE(phase_is(Phase::Listening));
  portal.shortcut("dictation", false);
  ASSERT_TRUE(phase_is(Phase::Idle));

  // Closed again: said, not bound in a loop.
  portal.close_sessions();
  ASSERT_TRUE(binding_is(Binding::Closed));
  // Still the two calls of the first rebind, so the second close did not start another.
  EXPECT_EQ(portal.calls().size(), 2u);
}

TEST_F(PortalShortcuts, WithoutThePortalTheUserBindsTheCommand) {
  auto watch = shortcuts::command_key_watch(nullptr);
  // Accepted although nothing is bound: the status stays at None with an empty trigger, as the
  // user sets the key up in the desktop.
  EXPECT_TRUE(shortcuts::register_shortcut(*watch, "Alt+Space"));
  EXPECT_EQ(shortcuts::path_status(), (shortcuts::PathStatus{Path::BoundCommand, Binding::None, ""}));
  // The shortcut's spelling is checked on this path too.
  EXPECT_FALSE(shortcuts::register_shortcut(*watch, "Fn"));
  // No keys are watched on this path, so recording a new shortcut has to fail with a message.
  auto capture = watch->start_capture();
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), "Couldn't watch the keyboard.");
}

}  // namespace
}  // namespace vocira_desktop_lib
