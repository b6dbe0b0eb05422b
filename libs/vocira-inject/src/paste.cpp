#include <memory>
#include <mutex>
#include <thread>

#include "clipboard.hpp"
#include "keyboard.hpp"
#include "vocira/core/log.hpp"
#include "vocira/inject/inject.hpp"

namespace vocira_inject {
namespace {

using vocira_core::Err;
using vocira_core::Result;

constexpr auto kSettleDelay = std::chrono::milliseconds(40);
constexpr auto kRestoreDelay = std::chrono::milliseconds(350);
constexpr auto kReadTimeout = std::chrono::milliseconds(1000);

std::mutex runner_mutex;
MainThreadRunner runner;

// The one clipboard of the process. It is never destroyed: restore threads
// may still use it while the process ends.
Result<Clipboard*> shared_clipboard() {
  static std::mutex mutex;
  static Clipboard* clipboard = nullptr;
  std::lock_guard lock(mutex);
  if (!clipboard) {
    auto started = Clipboard::start();
    if (!started) return Err(std::move(started).error());
    clipboard = started->release();
  }
  return clipboard;
}

// The restore that is due, if any: the clipboard text of that generation
// goes back to `previous` unless something was copied since.
struct PendingRestore {
  std::uint64_t generation = 0;
  std::string previous;
  bool active = false;
};
std::mutex restore_mutex;
PendingRestore pending;

// The text to put back after this paste: the original text of a restore
// still pending (a second paste in quick succession), else what the
// clipboard holds now.
std::optional<std::string> text_to_restore(Clipboard& clipboard) {
  {
    std::lock_guard lock(restore_mutex);
    const bool taken_over = pending.active && clipboard.holds(pending.generation);
    pending.active = false;
    if (taken_over) return std::move(pending.previous);
  }
  auto current = clipboard.read_text(kReadTimeout);
  if (!current) {
    vocira_core::log::logger("vocira_inject")->warn("previous clipboard text not kept: {}", current.error());
    return std::nullopt;
  }
  return std::move(*current);
}

void schedule_restore(Clipboard& clipboard, std::uint64_t generation, std::string previous) {
  {
    std::lock_guard lock(restore_mutex);
    pending = {generation, std::move(previous), true};
  }
  try {
    std::thread([&clipboard, generation] {
      std::this_thread::sleep_for(kRestoreDelay);
      std::lock_guard lock(restore_mutex);
      if (!pending.active || pending.generation != generation) return;  // a later paste took it over
      pending.active = false;
      // Only while our dictated text is still there: a newer copy stays.
      if (clipboard.holds(generation)) (void)clipboard.write_text(std::move(pending.previous));
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(restore_mutex);
    pending.active = false;  // the dictated text stays on the clipboard
  }
}

vocira_core::Status send_keystroke(Keyboard& keyboard) {
  MainThreadRunner current;
  {
    std::lock_guard lock(runner_mutex);
    current = runner;
  }
  if (!current.run_sync || !current.is_main_thread || current.is_main_thread()) return keyboard.send_paste();
  auto result = std::make_shared<std::optional<vocira_core::Status>>();
  current.run_sync([result, &keyboard] { *result = keyboard.send_paste(); });
  if (!*result) return Err(std::string("main thread never ran the paste"));
  return std::move(**result);
}

}  // namespace

std::string InjectError::message() const {
  switch (kind_) {
    case Kind::Clipboard: return "clipboard unavailable: " + detail_;
    case Kind::Keystroke: return "could not synthesise keystrokes: " + detail_;
    case Kind::AccessibilityMissing: return "accessibility permission is missing";
  }
  return detail_;
}

void set_main_thread_runner(MainThreadRunner new_runner) {
  std::lock_guard lock(runner_mutex);
  runner = std::move(new_runner);
}

Result<void, InjectError> paste_text(std::string_view text, bool restore_previous) {
  if (text.empty()) return {};
  auto keyboard = Keyboard::open();
  if (!keyboard) return Err(InjectError::accessibility_missing());
  auto clipboard = shared_clipboard();
  if (!clipboard) {
    return Err(InjectError::clipboard("The selected clipboard is not supported with the current system configuration."));
  }
  std::optional<std::string> previous;
  if (restore_previous) previous = text_to_restore(**clipboard);

  auto generation = (*clipboard)->write_text(std::string(text));
  if (!generation) {
    return Err(InjectError::clipboard("Unknown error while interacting with the clipboard: " + generation.error()));
  }
  std::this_thread::sleep_for(kSettleDelay);  // the target sees the new text before the keystroke
  if (auto sent = send_keystroke(*keyboard); !sent) return Err(InjectError::keystroke(sent.error()));
  if (previous) schedule_restore(**clipboard, *generation, std::move(*previous));
  return {};
}

vocira_core::Status copy_to_clipboard(std::string text) {
  auto clipboard = shared_clipboard();
  if (!clipboard) return Err(std::move(clipboard).error());
  auto written = (*clipboard)->write_text(std::move(text));
  if (!written) return Err(std::move(written).error());
  return {};
}

vocira_core::Status copy_image_to_clipboard(std::string png) {
  auto clipboard = shared_clipboard();
  if (!clipboard) return Err(std::move(clipboard).error());
  auto written = (*clipboard)->write_png(std::move(png));
  if (!written) return Err(std::move(written).error());
  return {};
}

}  // namespace vocira_inject
