#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "vocira/inject/inject.hpp"
#include "vocira/inject/permissions.hpp"
#include "x11.hpp"

namespace vocira_inject {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the scope of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(InjectError, DisplayTexts) {
  EXPECT_EQ(InjectError::clipboard("gone").message(), "clipboard unavailable: gone");
  EXPECT_EQ(InjectError::keystroke("main thread never ran the paste").message(),
            "could not synthesise keystrokes: main thread never ran the paste");
  EXPECT_EQ(InjectError::accessibility_missing().message(), "accessibility permission is missing");
  EXPECT_EQ(InjectError::accessibility_missing().kind(), InjectError::Kind::AccessibilityMissing);
}

TEST(PasteText, EmptyTextSucceedsAndNonEmptyNeedsADisplayWithXTest) {
  ScopedEnv no_display("DISPLAY", std::nullopt);
  EXPECT_TRUE(paste_text("", true));
  auto pasted = paste_text("hello", true);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().kind(), InjectError::Kind::AccessibilityMissing);
  EXPECT_EQ(frontmost_app_name(), std::nullopt);
}

TEST(X11Text, Latin1RoundTrip) {
  EXPECT_EQ(x11::latin1_to_utf8("caf\xe9"), "caf\xc3\xa9");
  EXPECT_EQ(x11::utf8_to_latin1("caf\xc3\xa9 \xe2\x82\xac"), "caf\xe9 ?");
}

TEST(Permissions, MicrophoneIsGrantedAtOnce) {
  EXPECT_EQ(permissions::request_microphone(), permissions::MicrophoneAccess::Granted);
}

TEST(Permissions, SettingsPaneStartsTheDesktopsToolWithAFixedArgumentList) {
  const fs::path dir = fs::temp_directory_path() / ("vocira-panes-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path log = dir / "argv.log";
  for (const char* tool : {"gnome-control-center", "systemsettings"}) {
    std::ofstream script(dir / tool);
    script << "#!/bin/sh\nfor a in \"${0##*/}\" \"$@\"; do printf '%s|' \"$a\"; done >> '" << log.string()
           << "'\necho >> '" << log.string() << "'\n";
    script.close();
    fs::permissions(dir / tool, fs::perms::owner_all);
  }
  ScopedEnv path("PATH", dir.string());
  struct Case {
    std::optional<std::string> desktop;
    permissions::SettingsPane pane;
    std::string line;
  };
  const std::vector<Case> cases{
      {"GNOME", permissions::SettingsPane::Microphone, "gnome-control-center|microphone|"},
      {std::nullopt, permissions::SettingsPane::Accessibility, "gnome-control-center|universal-access|"},
      {"ubuntu:GNOME", permissions::SettingsPane::Keyboard, "gnome-control-center|keyboard|"},
      {"KDE", permissions::SettingsPane::Microphone, "systemsettings|kcm_pulseaudio|"},
  };
  for (const auto& c : cases) {
    fs::remove(log);
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", c.desktop);
    permissions::open_settings_pane(c.pane);
    std::string line;
    for (int i = 0; i < 200 && line.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream in(log);
      std::getline(in, line);
    }
    EXPECT_EQ(line, c.line);
  }
  // A tool that cannot be started gives way to the next one.
  fs::remove(log);
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");
  permissions::open_settings_pane(permissions::SettingsPane::Accessibility);
  std::string line;
  for (int i = 0; i < 200 && line.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(log);
    std::getline(in, line);
  }
  EXPECT_EQ(line, "gnome-control-center|universal-access|");
  // When none starts, nothing happens.
  fs::remove(dir / "gnome-control-center");
  fs::remove(dir / "systemsettings");
  permissions::open_settings_pane(permissions::SettingsPane::Keyboard);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vocira_inject
