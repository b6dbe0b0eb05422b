#include <memory>
#include <mutex>
#include <thread>

#include "clipboard.hpp"
#include "frontmost.hpp"
#include "keeper.hpp"
#include "keyboard.hpp"
#include "paste_keys.hpp"
#include "portal_keyboard.hpp"
#include "vocira/core/log.hpp"
#include "vocira/inject/inject.hpp"
#include "vocira/inject/session.hpp"
#include "wayland.hpp"

namespace vocira_inject {
namespace {

using vocira_core::Err;
using vocira_core::Result;

constexpr auto kSettleDelay = std::chrono::milliseconds(40);
// How long a busy target may take to ask for the text after the keystroke.
constexpr auto kRequestWait = std::chrono::milliseconds(4000);
constexpr auto kManagerWait = std::chrono::milliseconds(2000);
constexpr auto kWaylandReadSettle = std::chrono::milliseconds(250);
// Reading every form of the previous clipboard (an image in several
// formats, say) may take longer than its text alone.
constexpr auto kContentsReadTimeout = std::chrono::milliseconds(2000);
// Beyond this the previous clipboard's text only is kept, so an owner
// offering endless data cannot exhaust our memory.
constexpr std::size_t kMaxKeptBytes = 48 * 1024 * 1024;

std::mutex runner_mutex;
MainThreadRunner runner;

std::mutex clipboard_mutex;
Clipboard* clipboard_instance = nullptr;
Clipboard* primary_instance = nullptr;

// The one clipboard of the process, and its PRIMARY selection for the
// terminals that paste from it. Never destroyed: they serve our text for as
// long as the process lives.
Result<Clipboard*> shared_clipboard(Clipboard::Selection selection = Clipboard::Selection::Clipboard) {
  std::lock_guard lock(clipboard_mutex);
  Clipboard*& instance = selection == Clipboard::Selection::Primary ? primary_instance : clipboard_instance;
  if (!instance) {
    auto started = Clipboard::start(selection);
    if (!started) return Err(std::move(started).error());
    instance = started->release();
  }
  return instance;
}

// What a selection holds before the paste, to be put back after it; none
// when it is empty or unreadable (the paste goes on, nothing comes back).
template <typename Selection>
auto previous_contents(Selection& selection) -> std::optional<typename Selection::Contents> {
  auto current = selection.read_contents(kContentsReadTimeout, kMaxKeptBytes);
  if (!current) {
    vocira_core::log::logger("vocira_inject")->warn("previous clipboard not kept: {}", current.error());
    return std::nullopt;
  }
  if (!*current || (*current)->empty()) return std::nullopt;
  return std::move(*current);
}

std::mutex wayland_mutex;
bool wayland_tried = false;
WaylandDesktop* wayland_instance = nullptr;

// The Wayland clipboard of the process, in a Wayland session whose
// compositor lets a client manage it; tried once. Elsewhere (X11, or GNOME,
// whose compositor mirrors the X11 clipboard to Wayland clients) none, and
// the X11 clipboard serves. Never destroyed, like the X11 one.
WaylandDesktop* shared_wayland() {
  std::lock_guard lock(wayland_mutex);
  if (!wayland_tried) {
    wayland_tried = true;
    if (current_session().kind == SessionKind::Wayland) {
      if (auto started = WaylandDesktop::start()) {
        wayland_instance = started->release();
      } else {
        vocira_core::log::logger("vocira_inject")->info("using the X11 clipboard: {}", started.error());
      }
    }
  }
  return wayland_instance;
}

std::mutex portal_mutex;
std::filesystem::path portal_token_file;
PortalKeyboard* portal_instance = nullptr;

// The desktop portal's keyboard, in a Wayland session that offers one; it
// lives as long as the process, as its session does.
PortalKeyboard* portal_keyboard() {
  if (current_session().kind != SessionKind::Wayland) return nullptr;
  std::lock_guard lock(portal_mutex);
  if (portal_instance == nullptr) portal_instance = new PortalKeyboard(portal_token_file);
  return portal_instance->available() ? portal_instance : nullptr;
}

// A keystroke the portal could not send: refused or missing means no way to
// type, as when XTEST is missing.
InjectError portal_error(const portal::Failure& failure) {
  if (failure.kind == portal::Failure::Kind::Failed) return InjectError::keystroke(failure.message);
  vocira_core::log::logger("vocira_inject")->info("cannot type through the portal: {}", failure.message);
  return InjectError::accessibility_missing();
}

// Pastes are one at a time: each puts the clipboard back before the next
// reads it.
std::mutex paste_mutex;

// The same steps as on X11, on the Wayland clipboard and virtual keyboard.
// The keystroke is the focused application's where the compositor names it
// (wlroots), Ctrl+V elsewhere; Wayland does not say who reads the clipboard,
// so any reader of the text counts as the target.
Result<void, InjectError> paste_on_wayland(WaylandDesktop& wayland, std::string_view text, bool restore_previous) {
  PortalKeyboard* portal = wayland.can_type() ? nullptr : portal_keyboard();
  if (!wayland.can_type() && portal == nullptr) return Err(InjectError::accessibility_missing());
  const auto app_id = wayland.focused_app_id();
  const PasteKeys keys = paste_keys_for(app_id);
  std::lock_guard paste_lock(paste_mutex);
  std::optional<WaylandDesktop::Contents> previous;
  if (restore_previous) previous = previous_contents(wayland);
  auto generation = wayland.write_text(std::string(text));
  if (!generation) {
    return Err(InjectError::clipboard("Unknown error while interacting with the clipboard: " + generation.error()));
  }
  if (keys == PasteKeys::ShiftInsert) {
    // xterm and urxvt (through XWayland) paste the PRIMARY selection only,
    // which this path does not set: the keys would paste whatever was
    // selected last. The text stays on the clipboard.
    vocira_core::log::logger("vocira_inject")->info("{} pastes only the primary selection: not pasted", *app_id);
    return Err(InjectError::not_requested());
  }
  if (portal != nullptr) {
    if (auto sent = portal->send_paste(keys); !sent) return Err(portal_error(sent.error()));
  } else if (auto sent = wayland.send_paste(keys); !sent) {
    return Err(InjectError::keystroke(sent.error()));
  }
  if (!wayland.wait_for_text_request(*generation, kRequestWait)) return Err(InjectError::not_requested());
  if (previous) {
    // The reader has our text but may not have finished with it: a client
    // drops a read whose clipboard changes meanwhile.
    std::this_thread::sleep_for(kWaylandReadSettle);
    if (wayland.holds(*generation)) (void)wayland.write_contents(std::move(*previous));
  }
  return {};
}

vocira_core::Status send_keystroke(Keyboard& keyboard, PasteKeys keys) {
  MainThreadRunner current;
  {
    std::lock_guard lock(runner_mutex);
    current = runner;
  }
  if (!current.run_sync || !current.is_main_thread || current.is_main_thread()) {
    return keyboard.send_paste(keys);
  }
  auto result = std::make_shared<std::optional<vocira_core::Status>>();
  current.run_sync([result, &keyboard, keys] { *result = keyboard.send_paste(keys); });
  if (!*result) return Err(std::string("main thread never ran the paste"));
  return std::move(**result);
}

}  // namespace

std::string InjectError::message() const {
  switch (kind_) {
    case Kind::Clipboard: return "clipboard unavailable: " + detail_;
    case Kind::Keystroke: return "could not synthesise keystrokes: " + detail_;
    case Kind::AccessibilityMissing: return "accessibility permission is missing";
    case Kind::NotRequested: return "the focused window did not take the text";
  }
  return detail_;
}

void set_remote_desktop_token_file(std::filesystem::path file) {
  std::lock_guard lock(portal_mutex);
  portal_token_file = std::move(file);
}

void set_main_thread_runner(MainThreadRunner new_runner) {
  std::lock_guard lock(runner_mutex);
  runner = std::move(new_runner);
}

Result<void, InjectError> paste_text(std::string_view text, bool restore_previous) {
  if (text.empty()) return {};
  if (auto* wayland = shared_wayland()) return paste_on_wayland(*wayland, text, restore_previous);
  // A Wayland desktop that mirrors the X11 clipboard (GNOME) types through
  // its portal: XTEST reaches XWayland windows only.
  PortalKeyboard* portal = portal_keyboard();
  std::optional<Keyboard> keyboard;
  if (portal == nullptr) {
    auto opened = Keyboard::open();
    if (!opened) return Err(InjectError::accessibility_missing());
    keyboard = std::move(*opened);
  }
  auto clipboard = shared_clipboard();
  if (!clipboard) {
    return Err(
        InjectError::clipboard("The selected clipboard is not supported with the current system configuration."));
  }
  std::optional<ActiveWindow> target;
  if (auto conn = x11::Connection::open()) target = active_window(**conn);
  const PasteKeys keys = paste_keys_for(target ? target->app_class : std::nullopt);
  // Terminals that paste the PRIMARY selection get the text there too; the
  // CLIPBOARD holds it as well, for a target that never asks.
  Clipboard* primary = nullptr;
  if (keys == PasteKeys::ShiftInsert) {
    auto started = shared_clipboard(Clipboard::Selection::Primary);
    if (!started) return Err(InjectError::clipboard("the PRIMARY selection is unavailable: " + started.error()));
    primary = *started;
  }

  std::lock_guard paste_lock(paste_mutex);
  std::optional<Clipboard::Contents> previous, previous_primary;
  if (restore_previous) {
    previous = previous_contents(**clipboard);
    if (primary != nullptr) previous_primary = previous_contents(*primary);
  }

  auto generation = (*clipboard)->write_text(std::string(text));
  if (!generation) {
    return Err(InjectError::clipboard("Unknown error while interacting with the clipboard: " + generation.error()));
  }
  std::optional<std::uint64_t> primary_generation;
  if (primary != nullptr) {
    auto written = primary->write_text(std::string(text));
    if (!written) return Err(InjectError::clipboard("the PRIMARY selection could not be taken: " + written.error()));
    primary_generation = *written;
  }
  std::this_thread::sleep_for(kSettleDelay);  // the target sees the new text before the keystroke
  if (portal != nullptr) {
    if (auto sent = portal->send_paste(keys); !sent) return Err(portal_error(sent.error()));
  } else if (auto sent = send_keystroke(*keyboard, keys); !sent) {
    return Err(InjectError::keystroke(sent.error()));
  }

  // The previous content comes back only once the target has fetched ours;
  // a target that never asks leaves our text on the clipboard. Through the
  // portal the target is most likely a Wayland window, whose requests come
  // from the compositor's own X client.
  const auto client_of = target && portal == nullptr ? std::optional<xcb_window_t>(target->window) : std::nullopt;
  Clipboard& asked = primary != nullptr ? *primary : **clipboard;
  if (!asked.wait_for_text_request(primary_generation.value_or(*generation), client_of, kRequestWait)) {
    return Err(InjectError::not_requested());
  }
  // Only while our dictated text is still there: a newer copy stays.
  if (previous && (*clipboard)->holds(*generation)) (void)(*clipboard)->write_contents(std::move(*previous));
  if (previous_primary && primary->holds(*primary_generation))
    (void)primary->write_contents(std::move(*previous_primary));
  return {};
}

TypingAccess wayland_typing_access() {
  static std::once_flag looked_up;
  static TypingPath path = TypingPath::None;
  std::call_once(looked_up, [] {
    if (current_session().kind != SessionKind::Wayland) return;
    if (auto* wayland = shared_wayland(); wayland != nullptr && wayland->can_type()) {
      path = TypingPath::VirtualKeyboard;
    } else if (portal_keyboard() != nullptr) {
      path = TypingPath::RemoteDesktopPortal;
    }
  });
  switch (path) {
    case TypingPath::VirtualKeyboard: return {path, true};
    case TypingPath::RemoteDesktopPortal: {
      PortalKeyboard* portal = nullptr;
      {
        std::lock_guard lock(portal_mutex);
        portal = portal_instance;  // never destroyed once made
      }
      return {path, portal != nullptr && portal->consented()};
    }
    case TypingPath::None: break;
  }
  return {};
}

void request_typing_consent() {
  if (wayland_typing_access().path != TypingPath::RemoteDesktopPortal) return;
  std::thread([] {
    PortalKeyboard* portal = portal_keyboard();
    if (portal == nullptr) return;
    if (auto asked = portal->ask(); !asked) {
      vocira_core::log::logger("vocira_inject")
          ->info("typing through the portal not allowed: {}", asked.error().message);
    }
  }).detach();
}

vocira_core::Status copy_to_clipboard(std::string text) {
  if (auto* wayland = shared_wayland()) {
    if (auto written = wayland->write_text(std::move(text)); !written) return Err(std::move(written).error());
    return {};
  }
  auto clipboard = shared_clipboard();
  if (!clipboard) return Err(std::move(clipboard).error());
  auto written = (*clipboard)->write_text(std::move(text));
  if (!written) return Err(std::move(written).error());
  return {};
}

vocira_core::Status copy_image_to_clipboard(std::string png) {
  if (auto* wayland = shared_wayland()) {
    if (auto written = wayland->write_png(std::move(png)); !written) return Err(std::move(written).error());
    return {};
  }
  auto clipboard = shared_clipboard();
  if (!clipboard) return Err(std::move(clipboard).error());
  auto written = (*clipboard)->write_png(std::move(png));
  if (!written) return Err(std::move(written).error());
  return {};
}

bool keep_clipboard_after_exit() {
  const auto kept = [](KeeperDisplay display, const std::vector<KeptFormat>& formats) {
    if (auto started = start_keeper(display, formats); !started) {
      vocira_core::log::logger("vocira_inject")->warn("the clipboard goes with us: {}", started.error());
      return false;
    }
    return true;
  };
  WaylandDesktop* wayland = nullptr;
  {
    std::lock_guard lock(wayland_mutex);
    wayland = wayland_instance;
  }
  if (wayland != nullptr) {
    auto held = wayland->held();
    if (!held) return false;
    std::vector<KeptFormat> formats;
    for (auto& format : *held) formats.push_back(KeptFormat{format.mime_type, {}, 8, std::move(format.data)});
    return kept(KeeperDisplay::Wayland, formats);
  }
  Clipboard* clipboard = nullptr;
  {
    std::lock_guard lock(clipboard_mutex);
    clipboard = clipboard_instance;
  }
  if (clipboard == nullptr) return false;
  auto held = clipboard->held();
  if (!held) return false;
  if (clipboard->hand_to_manager(kManagerWait)) return true;
  auto conn = x11::Connection::open();
  if (!conn) return false;
  std::vector<KeptFormat> formats;
  for (auto& format : *held) {
    formats.push_back(KeptFormat{(*conn)->atom_name(format.target), (*conn)->atom_name(format.type), format.unit,
                                 std::move(format.data)});
  }
  return kept(KeeperDisplay::X11, formats);
}

}  // namespace vocira_inject
