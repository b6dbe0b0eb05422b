// Puts dictated text into the application that has the keyboard focus, the
// way a user would: the text goes on the clipboard (the X11 CLIPBOARD
// selection, which this process then owns and serves), the keystroke the
// application pastes with is sent through XTest (Ctrl+V; Ctrl+Shift+V in
// most terminal emulators; Shift+Insert with the text in the PRIMARY
// selection too for xterm and urxvt), and once the application has fetched
// the text the user's previous clipboard, in every form it was offered in,
// is put back.
//
// In a Wayland session the same steps take the paths the compositor offers:
// its data-control clipboard and a virtual keyboard (wlroots compositors),
// or the X11 clipboard it mirrors (GNOME); where no virtual keyboard exists
// the keys go through the RemoteDesktop portal (GNOME, KDE). The focused
// application is known where the compositor names its windows (wlroots);
// elsewhere on the Wayland clipboard the keystroke is Ctrl+V.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vocira/core/result.hpp"

namespace vocira_inject {

class InjectError {
 public:
  enum class Kind {
    Clipboard,             // "clipboard unavailable: {message}"
    Keystroke,             // "could not synthesise keystrokes: {message}"
    AccessibilityMissing,  // "accessibility permission is missing"
    NotRequested,          // "the focused window did not take the text"
  };

  InjectError() = default;  // for Result; a real error comes from the makers below
  static InjectError clipboard(std::string message) { return {Kind::Clipboard, std::move(message)}; }
  static InjectError keystroke(std::string message) { return {Kind::Keystroke, std::move(message)}; }
  static InjectError accessibility_missing() { return {Kind::AccessibilityMissing, {}}; }
  static InjectError not_requested() { return {Kind::NotRequested, {}}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string message() const;

 private:
  InjectError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_ = Kind::Clipboard;
  std::string detail_;
};

// Pastes the text unchanged. An empty text succeeds without touching
// anything. Without a reachable X display with XTEST ("trusted") it fails
// with AccessibilityMissing. It returns once the focused application asked
// for the text (only requests of the active window's own X client count,
// when a window manager names the active window); when none asks within 4 s
// it fails with NotRequested and the text stays on the clipboard, as it
// does at once for xterm or urxvt on the Wayland clipboard, which they
// cannot paste from. With
// restore_previous, the clipboard's previous content (every form its owner
// offered, up to some tens of MiB; beyond that its text) is put back as soon
// as the text was asked for, unless something else was copied meanwhile.
// Pastes run one at a time. Call it from a worker thread, never from the
// main thread's event loop while it waits for this.
vocira_core::Result<void, InjectError> paste_text(std::string_view text, bool restore_previous);

// Where the desktop's remote desktop permission is kept between runs: the
// RemoteDesktop portal's restore token, for Wayland desktops that let a
// client type only through that portal (GNOME, KDE). Call once at start-up,
// before the first paste; without it the desktop asks in each run.
void set_remote_desktop_token_file(std::filesystem::path file);

// How the paste keystroke reaches applications in a Wayland session: the
// compositor's virtual keyboard (wlroots), the RemoteDesktop portal (GNOME,
// KDE), or nothing, so the text stays on the clipboard. `consented` says
// whether the desktop lets us type: always for the virtual keyboard; for the
// portal once the user allowed it (in this run, or earlier as its kept
// restore token shows). The path is looked up once per process; later
// calls return at once.
enum class TypingPath { VirtualKeyboard, RemoteDesktopPortal, None };
struct TypingAccess {
  TypingPath path = TypingPath::None;
  bool consented = false;
  bool operator==(const TypingAccess&) const = default;
};
TypingAccess wayland_typing_access();

// Where the desktop asks the user before a client may type (the
// RemoteDesktop portal), asks now, also after an earlier refusal, in the
// background; wayland_typing_access tells the outcome.
void request_typing_consent();

// Whether an application class (WM_CLASS) or Wayland app id is a terminal
// emulator's, where Ctrl+V does not paste: GNOME Terminal, Konsole, xterm,
// Alacritty, kitty, WezTerm, Tilix, Terminator, foot, Xfce Terminal,
// LXTerminal, urxvt. Case-insensitive.
bool is_terminal_emulator(std::string_view app_class);

// Puts the text on the clipboard, served until something else is copied.
// Fails with the display's or the clipboard's error text.
vocira_core::Status copy_to_clipboard(std::string text);

// Puts PNG bytes on the clipboard as "image/png", served until something
// else is copied. On failure the clipboard keeps what it held.
vocira_core::Status copy_image_to_clipboard(std::string png);

// Lets what this process has on the clipboard (text, an image, or the
// user's clipboard it put back) outlive the process: the X11 clipboard
// manager takes it where one runs (CLIPBOARD_MANAGER, SAVE_TARGETS; up to
// 2 s for its answer), otherwise the clipboard keeper, a small program of
// ours, serves it until another client takes the clipboard. True when one
// of them took it; false also when the clipboard is not ours. Call it
// before exiting.
bool keep_clipboard_after_exit();

// The class name (WM_CLASS) of the active window (_NET_ACTIVE_WINDOW), as
// UTF-8; none without a display, an active window or a class. Never the
// window title. Any thread.
std::optional<std::string> frontmost_app_name();

// How the paste keystroke reaches the main thread. The application installs
// one at start-up; without one the keystroke is sent from the calling thread.
struct MainThreadRunner {
  std::function<bool()> is_main_thread;
  // Runs the job on the main thread and returns once it ran, or was dropped.
  std::function<void(std::function<void()>)> run_sync;
};
void set_main_thread_runner(MainThreadRunner runner);

}  // namespace vocira_inject
