// What the permissions say on each kind of desktop: "accessibility" is the
// ability to type the paste keystroke, and the record names the paths the
// shortcut and the paste take there.
#include "vocira/desktop/desktop_permissions.hpp"

#include "vocira/desktop/toggle_command.hpp"

#include <gtest/gtest.h>

namespace vocira_desktop_lib::desktop_permissions {
namespace {

using shortcuts::Binding;
using shortcuts::Path;
using vocira_inject::Compositor;
using vocira_inject::SessionKind;
using vocira_inject::TypingPath;

TEST(DesktopPermissions, AccessibilityAndPathsByDesktop) {
  // Shared by the rows whose desktop carries a shortcut. The assertion ends the test before a
  // failed parse could be dereferenced in the table.
  const auto alt_space = vocira_core::hotkey::parse("Alt+Space");
  ASSERT_TRUE(alt_space);
  // The rows fill these fields by position, so a field added or moved here has to be matched in
  // every row.
  struct Case {
    const char* what;
    Desktop desktop;
    // On X11 this follows the flag after the session. On Wayland it needs both a typing path and
    // consent: the GNOME row has a path but no consent, the last row has consent but
    // TypingPath::None, and both expect false.
    bool accessibility;
    const char* session;
    const char* desktop_name;
    const char* shortcut_path;
    // "clipboard" is expected where nothing can type. A portal still waiting for consent keeps its
    // name "remote-desktop", so this path alone does not say whether typing works.
    const char* paste_path;
    // Expected in the sway row only, where Alt+Space is written as "Mod1+space" and followed by
    // the toggle command. The GNOME row and the last row carry the same shortcut and expect
    // nothing.
    std::optional<std::string> sway_binding;
  };
  const std::vector<Case> cases = {
      {"X11 with XTEST",
       {{SessionKind::X11, Compositor::Gnome}, true, {}, {}, {}},
       true,
       "x11",
       "gnome",
       "x11",
       "xtest",
       {}},
      {"X11 without XTEST",
       {{SessionKind::X11, Compositor::Unknown}, false, {}, {}, {}},
       false,
       "x11",
       "other",
       "x11",
       "clipboard",
       {}},
      {"sway: the virtual keyboard needs no consent, the user binds the command",
       {{SessionKind::Wayland, Compositor::Sway},
        false,
        {TypingPath::VirtualKeyboard, true},
        {Path::BoundCommand, Binding::None, ""},
        *alt_space,
        "/opt/vocira/bin/vocira-desktop --toggle-dictation"},
       true,
       "wayland",
       "sway",
       "command",
       "virtual-keyboard",
       "bindsym Mod1+space exec /opt/vocira/bin/vocira-desktop --toggle-dictation"},
      {"GNOME 48 before the user allowed typing",
       {{SessionKind::Wayland, Compositor::Gnome},
        true,  // XWayland's XTEST reaches no native window: it does not count
        {TypingPath::RemoteDesktopPortal, false},
        {Path::Portal, Binding::Bound, "Alt+Space"},
        *alt_space},
       false,
       "wayland",
       "gnome",
       "portal",
       "remote-desktop",
       {}},
      {"KDE after the user allowed typing",
       {{SessionKind::Wayland, Compositor::Kde},
        false,
        {TypingPath::RemoteDesktopPortal, true},
        {Path::Portal, Binding::Pending, ""},
        {}},
       true,
       "wayland",
       "kde",
       "portal",
       "remote-desktop",
       {}},
      {"a Wayland desktop with no way to type",
       {{SessionKind::Wayland, Compositor::Unknown},
        false,
        {TypingPath::None, true},
        {Path::BoundCommand, Binding::None, ""},
        *alt_space},
       false,
       "wayland",
       "other",
       "command",
       "clipboard",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto permissions = permissions_for(c.desktop);
    EXPECT_EQ(permissions.microphone, records::MicrophoneAccess::Granted);
    EXPECT_EQ(permissions.accessibility, c.accessibility);
    EXPECT_TRUE(permissions.accessibility_required);
    EXPECT_EQ(permissions.session, c.session);
    EXPECT_EQ(permissions.desktop, c.desktop_name);
    EXPECT_EQ(permissions.shortcut_path, c.shortcut_path);
    // Compared with the input itself, so the trigger has to come through unchanged: "Alt+Space" in
    // the GNOME row, an empty text in the KDE row while its binding is pending.
    EXPECT_EQ(permissions.shortcut_trigger, c.desktop.shortcut.trigger);
    EXPECT_EQ(permissions.paste_path, c.paste_path);
    EXPECT_EQ(permissions.sway_binding, c.sway_binding);
    EXPECT_EQ(permissions.toggle_command, c.desktop.toggle_command);
  }
}

// The program by its absolute path, quoted only where a shell would split
// or expand it.
TEST(ToggleCommand, NamesTheProgramByItsPathForAShell) {
  // Single quotes keep $HOME and the backticks literal. A quote within the path closes the
  // quoting, adds an escaped quote and opens it again, so o'neil becomes o'\''neil. An empty
  // program still gives '', which keeps the option from being read as the program.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/vocira-desktop", "/usr/bin/vocira-desktop --toggle-dictation"},
      {"/opt/Vocira 1.0/vocira-desktop", "'/opt/Vocira 1.0/vocira-desktop' --toggle-dictation"},
      {"/home/o'neil/$HOME/`x`/vocira-desktop", "'/home/o'\\''neil/$HOME/`x`/vocira-desktop' --toggle-dictation"},
      {"", "'' --toggle-dictation"},
  };
  for (const auto& [program, command] : cases) EXPECT_EQ(shortcuts::toggle_command_for(program), command) << program;
  // Without an argument the command names the running program, here the test binary, so renaming
  // that binary breaks the check below. By the quoting rule above, a build folder with a space in
  // its path would put a quote first and fail the check for a leading slash.
  const auto own = shortcuts::toggle_command();
  EXPECT_EQ(own.front(), '/') << own;
  EXPECT_TRUE(own.ends_with("/vocira_desktop_tests --toggle-dictation")) << own;
}

}  // namespace
}  // namespace vocira_desktop_lib::desktop_permissions
