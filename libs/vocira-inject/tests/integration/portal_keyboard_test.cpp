// The paste keystroke through the RemoteDesktop portal, against a portal of
// the test's own on the private session bus: what we send, the kept
// permission, a refusal, a session the desktop closed, and no portal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "portal_keyboard.hpp"
#include "temp_dir.hpp"
#include "test_portal.hpp"

namespace vocira_inject {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// These match what TestPortal records for a key: evdev code, then 1 for press and 0 for release.
// Keys are released in the reverse order of pressing, so the modifiers are down for the whole of
// the main key's stroke.
const Calls kCtrlV = {"key 29 1", "key 47 1", "key 47 0", "key 29 0"};
const Calls kCtrlShiftV = {"key 29 1", "key 42 1", "key 47 1", "key 47 0", "key 42 0", "key 29 0"};
const Calls kShiftInsert = {"key 42 1", "key 110 1", "key 110 0", "key 42 0"};

// Flattens groups of calls into one list, so an expectation can be written as the session's setup
// calls followed by keystrokes.
Calls joined(std::initializer_list<Calls> parts) {
  Calls all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A file that is missing or cannot be opened reads as an empty string, so it fails a comparison
// with a token instead of throwing.
std::string contents(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PortalKeyboardTest : public ::testing::Test {
 protected:
  // Skipping here keeps the test body from running; TestPortal connects to the address in this
  // variable.
  void SetUp() override {
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
  }

  // Each test gets its own directory and so starts without a kept token. It must be declared
  // before token_file, whose initialiser uses it.
  vocira_test::TempDir dir{"vocira-portal"};
  fs::path token_file = dir.path() / "remote-desktop-token";
};

TEST_F(PortalKeyboardTest, AsksOnceKeepsThePermissionAndTypesCtrlV) {
  testing::TestPortal portal({});
  ASSERT_TRUE(portal.owned());
  {
    // The scope ends this keyboard while the portal lives on, so the one below can know of the
    // permission only through the file.
    PortalKeyboard keyboard(token_file);
    ASSERT_TRUE(keyboard.available());
    ASSERT_TRUE(keyboard.send_paste(PasteKeys::ControlV));
    ASSERT_TRUE(keyboard.send_paste(PasteKeys::ControlShiftV));
    ASSERT_TRUE(keyboard.send_paste(PasteKeys::ShiftInsert));
    // The three setup calls appear once for three pastes: the session is reused. "token=-" is how
    // TestPortal records an option that was not sent.
    EXPECT_EQ(portal.calls(), joined({{"CreateSession", "SelectDevices types=1 persist=2 token=-", "Start"},
                                      kCtrlV,
                                      kCtrlShiftV,
                                      kShiftInsert}));
    EXPECT_EQ(contents(token_file), "kept-1");
    EXPECT_EQ(fs::status(token_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  // The next run hands the kept token back, so the desktop need not ask.
  portal.clear_calls();
  PortalKeyboard next_run(token_file);
  ASSERT_TRUE(next_run.send_paste(PasteKeys::ControlV));
  EXPECT_EQ(portal.calls(),
            joined({{"CreateSession", "SelectDevices types=1 persist=2 token=kept-1", "Start"}, kCtrlV}));
}

TEST_F(PortalKeyboardTest, AClosedSessionIsStartedAgainOnce) {
  testing::TestPortal portal({});
  ASSERT_TRUE(portal.owned());
  PortalKeyboard keyboard(token_file);
  ASSERT_TRUE(keyboard.send_paste(PasteKeys::ControlV));
  portal.clear_calls();
  // A RemoteDesktop client gets no signal from this, so the keyboard learns of it when its next
  // key is refused. TestPortal does not record that refused key, so the list below begins with the
  // new CreateSession.
  portal.close_sessions();
  ASSERT_TRUE(keyboard.send_paste(PasteKeys::ControlV));
  EXPECT_EQ(portal.calls(),
            joined({{"CreateSession", "SelectDevices types=1 persist=2 token=kept-1", "Start"}, kCtrlV}));
}

TEST_F(PortalKeyboardTest, RefusalsTypeNothingAndAreNotAskedAgain) {
  struct Case {
    const char* what;
    std::uint32_t start_response;
    std::uint32_t devices;
  };
  // The columns are Start's response and the devices granted. In the last case Start succeeds, but
  // devices 2 lacks the keyboard, which the client asked for as type 1.
  const Case cases[] = {
      {"the user cancelled the dialog", 1, 1},
      {"the desktop said no", 2, 1},
      {"granted without a keyboard", 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestPortal::Behaviour behaviour;
    behaviour.start_response = c.start_response;
    behaviour.devices = c.devices;
    testing::TestPortal portal(behaviour);
    ASSERT_TRUE(portal.owned());
    PortalKeyboard keyboard(token_file);
    auto sent = keyboard.send_paste(PasteKeys::ControlV);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, portal::Failure::Kind::Refused);
    EXPECT_FALSE(keyboard.send_paste(PasteKeys::ControlV));
    // Still one round of setup calls after two attempts: the second failed without asking the
    // portal.
    EXPECT_EQ(portal.calls(), (Calls{"CreateSession", "SelectDevices types=1 persist=2 token=-", "Start"}));
    // TestPortal sends a restore token even with a refusal, so this checks that the client does
    // not keep it.
    EXPECT_FALSE(fs::exists(token_file));
  }
}

// What the permissions show: consent once the desktop started a session,
// in this run or an earlier one; asking again after a refusal asks the
// desktop again, as the user clicked for it.
TEST_F(PortalKeyboardTest, ConsentIsAskedOnRequestAndRemembered) {
  {
    testing::TestPortal::Behaviour refusing;
    refusing.start_response = 1;
    testing::TestPortal portal(refusing);
    ASSERT_TRUE(portal.owned());
    PortalKeyboard keyboard(token_file);
    EXPECT_FALSE(keyboard.consented());
    EXPECT_FALSE(keyboard.ask());
    EXPECT_FALSE(keyboard.send_paste(PasteKeys::ControlV));
    EXPECT_FALSE(keyboard.ask());
    EXPECT_FALSE(keyboard.consented());
    // Two rounds of three calls: CreateSession, SelectDevices and Start for each ask().
    EXPECT_EQ(portal.calls().size(), 6u);  // asked twice, the paste in between not at all
  }
  // Created after the refusing portal has gone, since the bus name can have only one owner at a
  // time.
  testing::TestPortal portal({});
  ASSERT_TRUE(portal.owned());
  {
    PortalKeyboard keyboard(token_file);
    ASSERT_TRUE(keyboard.ask());
    EXPECT_TRUE(keyboard.consented());
    ASSERT_TRUE(keyboard.send_paste(PasteKeys::ControlV));
    // The paste uses the session that ask() started, so there is no second round. "token=-" also
    // shows that the refusals left no token behind.
    EXPECT_EQ(portal.calls(), joined({{"CreateSession", "SelectDevices types=1 persist=2 token=-", "Start"}, kCtrlV}));
  }
  PortalKeyboard next_run(token_file);
  // Nothing has been asked in this run; the answer rests on the token file from the run before.
  EXPECT_TRUE(next_run.consented());
}

TEST_F(PortalKeyboardTest, NoPortalIsMissing) {
  // No TestPortal exists here, so the portal's name has no owner. The error kind must tell this
  // apart from a desktop that said no.
  PortalKeyboard keyboard(token_file);
  EXPECT_FALSE(keyboard.available());
  auto sent = keyboard.send_paste(PasteKeys::ControlV);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, portal::Failure::Kind::Missing);
}

}  // namespace
}  // namespace vocira_inject
