// The dictation shortcut through the GlobalShortcuts portal, against a
// portal of the test's own on the private session bus: what we send, the
// trigger the desktop reports, presses and releases, refusals, a session
// the desktop closed, and no portal.
#include "vocira/inject/global_shortcuts.hpp"

#include <gtest/gtest.h>

#include "test_portal.hpp"

namespace vocira_inject {
namespace {

using Calls = std::vector<std::string>;
using Failure = portal::Failure;
using testing::wait_until;

// The line the test portal records for binding ALT+space. Tests compare it word for word, so a
// change in what is sent to the portal shows up here.
const std::string kBind = "shortcuts BindShortcuts dictation preferred=ALT+space described=yes";

// Collects what the callbacks report. The handlers hold a pointer to this object, so it must be
// declared before the GlobalShortcuts that uses them and so be destroyed after it.
struct Seen {
  std::vector<bool> keys;
  std::vector<std::string> triggers;
  int closed = 0;
  GlobalShortcuts::Handlers handlers() {
    return {[this](bool pressed) { keys.push_back(pressed); },
            [this](std::string trigger) { triggers.push_back(std::move(trigger)); }, [this] { ++closed; }};
  }
};

class GlobalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a session bus the test portal cannot be reached, so the tests are skipped and not
    // failed.
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
  }
};

TEST_F(GlobalShortcutsTest, OffersTheShortcutAndAnswersTheTriggerTheDesktopReports) {
  testing::TestPortal::Behaviour behaviour;
  testing::TestPortal portal(behaviour);
  ASSERT_TRUE(portal.owned());
  EXPECT_EQ(GlobalShortcuts::version(), 1u);
  Seen seen;
  GlobalShortcuts shortcuts(seen.handlers());
  auto bound = shortcuts.bind("ALT+space");
  ASSERT_TRUE(bound) << bound.error().message;
  EXPECT_EQ(*bound, "ALT+space");
  // A new shortcut is bound in the same session.
  bound = shortcuts.bind("CTRL+SHIFT+d");
  ASSERT_TRUE(bound) << bound.error().message;
  EXPECT_EQ(*bound, "CTRL+SHIFT+d");
  // Two binds but a single CreateSession: the second bind reuses the session of the first.
  EXPECT_EQ(portal.calls(), (Calls{"shortcuts CreateSession", kBind,
                                   "shortcuts BindShortcuts dictation preferred=CTRL+SHIFT+d described=yes"}));
}

TEST_F(GlobalShortcutsTest, TheDesktopsChoiceWinsAndIsListedWhenTheAnswerLacksIt) {
  struct Case {
    const char* what;
    // When true, the portal's answer to the bind names no shortcuts, and the trigger has to be
    // fetched with one more call, ListShortcuts.
    bool without_list;
    Calls calls;
  };
  const Case cases[] = {
      {"the answer names the trigger", false, {"shortcuts CreateSession", kBind}},
      {"the answer leaves the list out", true, {"shortcuts CreateSession", kBind, "shortcuts ListShortcuts"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestPortal::Behaviour behaviour;
    // Differs from the ALT+space asked for below, so bind() can return it only by taking the
    // portal's word over its own argument.
    behaviour.trigger = "Ctrl+Alt+D";
    behaviour.bind_without_list = c.without_list;
    // Each case gets its own portal and its own shortcuts object, so the recorded calls start
    // empty and no session carries over.
    testing::TestPortal portal(behaviour);
    ASSERT_TRUE(portal.owned());
    Seen seen;
    GlobalShortcuts shortcuts(seen.handlers());
    auto bound = shortcuts.bind("ALT+space");
    ASSERT_TRUE(bound) << bound.error().message;
    EXPECT_EQ(*bound, "Ctrl+Alt+D");
    EXPECT_EQ(portal.calls(), c.calls);
  }
}

TEST_F(GlobalShortcutsTest, PressReleaseAndChangesOfOurShortcutOnlyFromThePortal) {
  testing::TestPortal portal({});
  ASSERT_TRUE(portal.owned());
  Seen seen;
  GlobalShortcuts shortcuts(seen.handlers());
  ASSERT_TRUE(shortcuts.bind("ALT+space"));

  portal.shortcut("dictation", true);
  portal.shortcut("something-else", true);
  // Names our own shortcut, yet must leave no trace. Of the four signals only the first and last
  // count, giving {true, false}; if this one got through, the list would be {true, true, false}.
  portal.forge_press("dictation");
  portal.shortcut("dictation", false);
  // Waits for at least two, so a surplus event does not end in a timeout but is caught by the
  // exact comparison below.
  ASSERT_TRUE(wait_until([&] { return seen.keys.size() >= 2; }));
  portal.change_trigger("dictation", "Super+D");
  ASSERT_TRUE(wait_until([&] { return !seen.triggers.empty(); }));
  // Anything else that came would have arrived before the change.
  EXPECT_EQ(seen.keys, (std::vector<bool>{true, false}));
  EXPECT_EQ(seen.triggers, (std::vector<std::string>{"Super+D"}));
  EXPECT_EQ(seen.closed, 0);
}

TEST_F(GlobalShortcutsTest, RefusalsAreRefused) {
  struct Case {
    const char* what;
    // A response other than 0 is a refusal in itself. The last case answers 0 but binds nothing,
    // and that has to count as a refusal too.
    std::uint32_t response;
    bool nothing_bound;
  };
  const Case cases[] = {
      {"the user cancelled the dialog", 1, false},
      {"the desktop said no", 2, false},
      {"the desktop bound nothing", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestPortal::Behaviour behaviour;
    behaviour.bind_response = c.response;
    behaviour.bind_nothing = c.nothing_bound;
    testing::TestPortal portal(behaviour);
    ASSERT_TRUE(portal.owned());
    Seen seen;
    GlobalShortcuts shortcuts(seen.handlers());
    auto bound = shortcuts.bind("ALT+space");
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().kind, Failure::Kind::Refused);
    // One session and one bind: a refusal is not tried again, so the user is not asked twice.
    EXPECT_EQ(portal.calls(), (Calls{"shortcuts CreateSession", kBind}));
  }
}

TEST_F(GlobalShortcutsTest, AClosedSessionIsSaidAndOpenedAgainAtTheNextBind) {
  testing::TestPortal portal({});
  ASSERT_TRUE(portal.owned());
  Seen seen;
  GlobalShortcuts shortcuts(seen.handlers());
  ASSERT_TRUE(shortcuts.bind("ALT+space"));

  portal.close_sessions();
  // Once the handler has run, the object knows its session is gone, and the next bind starts with
  // CreateSession without trying the old one.
  ASSERT_TRUE(wait_until([&] { return seen.closed == 1; }));
  // Drops the calls of the first bind, so that only those of the next one are compared.
  portal.clear_calls();
  ASSERT_TRUE(shortcuts.bind("ALT+space"));
  EXPECT_EQ(portal.calls(), (Calls{"shortcuts CreateSession", kBind}));

  // Closed before its signal is seen: the bind fails on the old session
  // and opens a new one.
  portal.close_sessions();
  portal.clear_calls();
  // Nothing waits for the closing signal here, so this bind still goes to the old session first.
  // The caller sees only success; the failed attempt appears just in the recorded calls.
  ASSERT_TRUE(shortcuts.bind("ALT+space"));
  EXPECT_EQ(portal.calls(), (Calls{"shortcuts BindShortcuts on a closed session", "shortcuts CreateSession", kBind}));
  // A press now has to arrive through the session opened by the retry, which shows that the
  // signals follow the new session.
  portal.shortcut("dictation", true);
  ASSERT_TRUE(wait_until([&] { return !seen.keys.empty(); }));
  EXPECT_EQ(seen.keys, (std::vector<bool>{true}));
}

TEST_F(GlobalShortcutsTest, NoPortalIsMissing) {
  Seen seen;
  {
    // The block ends this object before the test portal below appears on the bus, so the second
    // half starts with a new one.
    GlobalShortcuts shortcuts(seen.handlers());
    EXPECT_FALSE(GlobalShortcuts::version());
    auto bound = shortcuts.bind("ALT+space");
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().kind, Failure::Kind::Missing);
  }
  // A portal without the interface, as on GNOME before 48.
  testing::TestPortal::Behaviour behaviour;
  behaviour.shortcuts_version = 0;
  testing::TestPortal portal(behaviour);
  // The portal does own its name here, so the failure below comes from the absent interface and
  // not from an absent service.
  ASSERT_TRUE(portal.owned());
  GlobalShortcuts shortcuts(seen.handlers());
  EXPECT_FALSE(GlobalShortcuts::version());
  auto bound = shortcuts.bind("ALT+space");
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().kind, Failure::Kind::Missing);
  // The missing interface is noticed before a session is asked for, so the portal records nothing
  // at all.
  EXPECT_TRUE(portal.calls().empty());
}

}  // namespace
}  // namespace vocira_inject
