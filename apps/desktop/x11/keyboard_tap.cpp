/*
 * Runs the tap thread around the shared TapLogic. Callers change logic_ under mutex_ and then call
 * ensure, which starts a thread if there is something to watch and waits until it has opened its
 * reader or failed. The thread passes each key event to logic_ and the resulting actions to the
 * sink, and ends when nothing is left to watch.
 */
#include "keyboard_tap.hpp"

#include <pthread.h>

#include <future>

#include "raw_keys.hpp"
#include "vocira/desktop/shortcuts.hpp"

namespace vocira_desktop_lib::x11 {

namespace {
// The longest single wait for keys, and so the longest an idle thread takes to notice that it
// should end.
constexpr auto kExitCheck = std::chrono::milliseconds(250);
}

KeyboardTap::KeyboardTap(ActionSink sink, ActivationReader activation, TrustCheck trusted)
    : sink_(std::move(sink)), activation_(std::move(activation)), trusted_(std::move(trusted)) {}

KeyboardTap::~KeyboardTap() {
  {
    std::lock_guard lock(mutex_);
    logic_.set_hotkey(std::nullopt);
    logic_.cancel_capture();
  }
  // Joined without the mutex, which the thread needs in order to see that it should stop.
  if (thread_.joinable()) thread_.join();
}

vocira_core::Result<void, std::string> KeyboardTap::set_hotkey(std::optional<vocira_core::hotkey::Hotkey> hotkey) {
  {
    std::lock_guard lock(mutex_);
    logic_.set_hotkey(std::move(hotkey));
  }
  return ensure();
}

vocira_core::Result<void, std::string> KeyboardTap::start_capture() {
  {
    std::lock_guard lock(mutex_);
    logic_.start_capture();
  }
  return ensure();
}

void KeyboardTap::cancel_capture() {
  std::lock_guard lock(mutex_);
  logic_.cancel_capture();
}

vocira_core::Result<void, std::string> KeyboardTap::ensure() {
  {
    std::lock_guard lock(mutex_);
    if (!logic_.watching()) return {};
  }
  // Asked without the lock: the check may talk to the display.
  if (trusted_ && !trusted_()) return vocira_core::Err(std::string(shortcuts::kNeedsAccessibility));
  {
    std::lock_guard lock(mutex_);
    if (running_.load()) return {};
    // Claimed before the thread exists, so a second ensure in the meantime returns early instead
    // of starting another one.
    running_.store(true);
  }
  // The earlier thread has cleared the flag and is about to return.
  if (thread_.joinable()) thread_.join();
  std::promise<std::optional<std::string>> started;
  auto report = started.get_future();
  try {
    thread_ = std::thread([this, promise = std::move(started)]() mutable {
      run([&promise](std::optional<std::string> error) { promise.set_value(std::move(error)); });
    });
  } catch (const std::system_error& error) {
    std::lock_guard lock(mutex_);
    running_.store(false);
    return vocira_core::Err("Couldn't start watching the keyboard: " + std::string(error.what()));
  }
  // Blocks until run reports. The mutex must be free here, because run takes it before reporting.
  if (auto error = report.get()) return vocira_core::Err(std::move(*error));
  return {};
}

void KeyboardTap::run(std::function<void(std::optional<std::string>)> report) {
  pthread_setname_np(pthread_self(), "vocira-hotkey-tap");
  auto reader = RawKeyReader::open();
  if (!reader) {
    {
      std::lock_guard lock(mutex_);
      // Cleared before the report, so a caller that retries after the error does not find the tap
      // still marked as running.
      running_.store(false);
    }
    report(reader.error());
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Keys already down when the thread starts sent their press earlier, so the logic is told
    // about them here.
    logic_.reset_held((*reader)->held_now());
  }
  report(std::nullopt);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!logic_.watching()) {
        // Test and clear share one lock: a shortcut set before it keeps this thread going, and one
        // set after it finds the flag clear and starts a new thread.
        running_.store(false);
        return;
      }
    }
    for (const hotkey_tap::KeyEvent& event : (*reader)->read(kExitCheck)) {
      std::vector<hotkey_tap::Action> actions;
      {
        std::lock_guard lock(mutex_);
        actions = logic_.decide(event, activation_);
      }
      if (!actions.empty()) sink_(actions);
    }
  }
}

}  // namespace vocira_desktop_lib::x11
