// Puts dictated text into the application that has the keyboard focus, the
// way a user would: the text goes on the clipboard (the X11 CLIPBOARD
// selection, which this process then owns and serves), Ctrl+V is sent through
// XTest, and the user's previous clipboard text is put back afterwards.
#pragma once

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
  };

  InjectError() = default;  // for Result; a real error comes from the makers below
  static InjectError clipboard(std::string message) { return {Kind::Clipboard, std::move(message)}; }
  static InjectError keystroke(std::string message) { return {Kind::Keystroke, std::move(message)}; }
  static InjectError accessibility_missing() { return {Kind::AccessibilityMissing, {}}; }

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
// with AccessibilityMissing. With restore_previous, the clipboard's previous
// plain text comes back 350 ms later, unless something else was copied
// meanwhile. Call it from a worker thread, never from the main thread's
// event loop while it waits for this.
vocira_core::Result<void, InjectError> paste_text(std::string_view text, bool restore_previous);

// Puts the text on the clipboard, served until something else is copied.
// Fails with the display's or the clipboard's error text.
vocira_core::Status copy_to_clipboard(std::string text);

// Puts PNG bytes on the clipboard as "image/png", served until something
// else is copied. On failure the clipboard keeps what it held.
vocira_core::Status copy_image_to_clipboard(std::string png);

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
