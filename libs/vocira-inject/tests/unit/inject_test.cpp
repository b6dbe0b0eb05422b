/*
 * Checks the parts of text injection whose results can be compared as plain values: error texts,
 * the paste shortcut for a window class, text conversion, settings panes and the encoding of kept
 * clipboard formats. Tests that depend on the surroundings change the process environment through
 * ScopedEnv, which puts it back when the test's scope ends. The settings test also replaces the
 * desktop's tools with shell scripts that log their arguments, then reads that log through
 * first_line_of.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "kept_contents.hpp"
#include "paste_keys.hpp"
#include "vocira/inject/inject.hpp"
#include "vocira/inject/permissions.hpp"
#include "x11.hpp"

namespace vocira_inject {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the scope of a test.
class ScopedEnv {
 public:
  // An empty optional unsets the variable, which is not the same as setting it to an empty string.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the change, because the pointer from getenv may no longer
    // hold after setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // Destructors run in reverse order, so nested objects for one name unwind to the value that was
  // there first.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, not copied, so the name must outlive the object; the callers here pass
  // string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(InjectError, DisplayTexts) {
  EXPECT_EQ(InjectError::clipboard("gone").message(), "clipboard unavailable: gone");
  EXPECT_EQ(InjectError::keystroke("main thread never ran the paste").message(),
            "could not synthesise keystrokes: main thread never ran the paste");
  EXPECT_EQ(InjectError::accessibility_missing().message(), "accessibility permission is missing");
  EXPECT_EQ(InjectError::accessibility_missing().kind(), InjectError::Kind::AccessibilityMissing);
  EXPECT_EQ(InjectError::not_requested().message(), "the focused window did not take the text");
}

TEST(Paste, TerminalEmulatorsByTheirWindowClass) {
  for (const char* terminal : {"Gnome-terminal", "konsole", "XTerm", "Alacritty", "kitty", "org.wezfurlong.wezterm",
                               "Tilix", "Terminator", "foot", "footclient", "Xfce4-terminal", "URxvt"}) {
    EXPECT_TRUE(is_terminal_emulator(terminal)) << terminal;
  }
  // Near misses: "XTerminal" begins with a listed class, "term" is part of several, and "kitty "
  // has a trailing space. Matching by prefix or substring would fail here.
  for (const char* other : {"Gedit", "firefox", "Code", "XTerminal", "term", "", "kitty "}) {
    EXPECT_FALSE(is_terminal_emulator(other)) << other;
  }
}

TEST(Paste, EachTerminalGetsTheKeysItPastesWithByDefault) {
  // xterm and urxvt bind nothing to the CLIPBOARD; Ctrl+V would be a
  // control character in every terminal.
  const std::vector<std::pair<std::optional<std::string_view>, PasteKeys>> cases = {
      {"XTerm", PasteKeys::ShiftInsert},
      {"UXTerm", PasteKeys::ShiftInsert},
      {"URxvt", PasteKeys::ShiftInsert},
      {"Lxterminal", PasteKeys::ControlShiftV},
      {"foot", PasteKeys::ControlShiftV},
      {"org.gnome.Terminal", PasteKeys::ControlShiftV},
      {"Gnome-terminal", PasteKeys::ControlShiftV},
      {"Gedit", PasteKeys::ControlV},
      {"", PasteKeys::ControlV},
      {std::nullopt, PasteKeys::ControlV},
  };
  // The fallback label lets a failure message tell a missing class from an empty one; both expect
  // Ctrl+V.
  for (const auto& [app, keys] : cases) EXPECT_EQ(paste_keys_for(app), keys) << app.value_or("(none)");
}

// Empty text succeeds with no display at all, so it has to be settled before a missing display
// counts as an error.
TEST(PasteText, EmptyTextSucceedsAndNonEmptyNeedsADisplayWithXTest) {
  ScopedEnv no_display("DISPLAY", std::nullopt);
  ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  // Pins the session type so the result doesn't depend on the desktop the tests run in.
  ScopedEnv x_session("XDG_SESSION_TYPE", "x11");
  EXPECT_TRUE(paste_text("", true));
  auto pasted = paste_text("hello", true);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().kind(), InjectError::Kind::AccessibilityMissing);
  EXPECT_EQ(frontmost_app_name(), std::nullopt);
}

TEST(X11Text, Latin1RoundTrip) {
  // The single byte E9 becomes the two bytes C3 A9.
  EXPECT_EQ(x11::latin1_to_utf8("caf\xe9"), "caf\xc3\xa9");
  // The euro sign lies outside Latin-1, so its three bytes become one question mark, not three.
  EXPECT_EQ(x11::utf8_to_latin1("caf\xc3\xa9 \xe2\x82\xac"), "caf\xe9 ?");
}

TEST(Permissions, MicrophoneIsGrantedAtOnce) {
  EXPECT_EQ(permissions::request_microphone(), permissions::MicrophoneAccess::Granted);
}

// The first whole line a fake tool wrote; the tool writes it piece by
// piece, so only a line with its end counts. Waits up to 2 s.
std::string first_line_of(const fs::path& log) {
  for (int i = 0; i < 200; ++i) {
    // Opened afresh each round: a log that doesn't exist yet reads as empty and just leads to
    // another wait.
    std::ifstream in(log);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const auto end = content.find('\n'); end != std::string::npos) return content.substr(0, end);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

TEST(Permissions, SettingsPaneStartsTheDesktopsToolWithAFixedArgumentList) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("vocira-panes-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path log = dir / "argv.log";
  for (const char* tool : {"gnome-control-center", "systemsettings"}) {
    std::ofstream script(dir / tool);
    // Logs the script's own name without its folder, then each argument, with a bar after each, so
    // a split or extra argument changes the line. The newline comes last and marks the line as
    // complete. The script uses just what a usual shell has built in, as PATH will hold no other
    // tools.
    script << "#!/bin/sh\nfor a in \"${0##*/}\" \"$@\"; do printf '%s|' \"$a\"; done >> '" << log.string()
           << "'\necho >> '" << log.string() << "'\n";
    // Closing writes out the buffered text, and Linux may refuse to start a file that is still
    // open for writing.
    script.close();
    fs::permissions(dir / tool, fs::perms::owner_all);
  }
  // With this folder as the whole PATH, a lookup by name finds the fakes and not an installed
  // tool.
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
    // The scripts append, so a log left from the previous case would supply the wrong first line.
    fs::remove(log);
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", c.desktop);
    EXPECT_TRUE(permissions::open_settings_pane(c.pane));
    EXPECT_EQ(first_line_of(log), c.line);
  }
  // A tool that cannot be started gives way to the next one.
  fs::remove(log);
  // Stays in force to the end of the test, so the failing call below also runs with XFCE as the
  // desktop.
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");
  EXPECT_TRUE(permissions::open_settings_pane(permissions::SettingsPane::Accessibility));
  EXPECT_EQ(first_line_of(log), "gnome-control-center|universal-access|");
  // When none starts, nothing is started, and the call says so.
  fs::remove(log);
  fs::remove(dir / "gnome-control-center");
  fs::remove(dir / "systemsettings");
  EXPECT_FALSE(permissions::open_settings_pane(permissions::SettingsPane::Keyboard));
  EXPECT_FALSE(fs::exists(log));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vocira_inject

namespace vocira_inject {
namespace {

TEST(KeptContents, AHandOverDecodesToWhatWasEncodedAndADamagedOneFails) {
  // The explicit length 6 keeps the zero byte and what follows it; without it the string would end
  // after "PNG". The other entries cover 32-bit data, here two units in 8 bytes, and an empty type
  // with empty data.
  const std::vector<KeptFormat> formats = {{"image/png", "image/png", 8, std::string("\x89PNG\0\x01", 6)},
                                           {"TIMES", "INTEGER", 32, std::string(8, '\x01')},
                                           {"text/plain", "", 8, ""}};
  const std::string stream = encode_kept(formats);
  auto decoded = decode_kept(stream);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, formats);
  EXPECT_TRUE(decode_kept(encode_kept({})));

  // Tries each proper prefix of the stream, from one byte short down to a single byte.
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    const auto partial = decode_kept(stream.substr(0, stream.size() - cut));
    // A cut at a form's end leaves a shorter, valid hand-over.
    if (partial) {
      EXPECT_LT(partial->size(), formats.size()) << cut;
    }
  }
  EXPECT_FALSE(decode_kept("something else"));
  // Three bytes are not a whole number of 32-bit units.
  EXPECT_FALSE(decode_kept(encode_kept({{"odd", "INTEGER", 32, "abc"}})));
  // X11 properties have units of 8, 16 or 32 bits, so 12 is refused.
  EXPECT_FALSE(decode_kept(encode_kept({{"unit", "INTEGER", 12, "abc"}})));
  // An empty first field is refused, though an empty second field was accepted above.
  EXPECT_FALSE(decode_kept(encode_kept({{"", "STRING", 8, "abc"}})));
}

}  // namespace
}  // namespace vocira_inject
