/*
 * Provides two KeyWatch variants that grab no keys themselves, and keeps one process-wide
 * PathStatus telling how the shortcut is bound. The portal variant turns a saved hotkey into a
 * trigger and binds it on a detached thread; the command variant accepts shortcuts without binding
 * anything. Both hand the recording of a new shortcut to the display's watch. The outcome of a
 * bind is not returned to the caller but written to the status, which path_status copies out.
 * Where both locks are needed, Registration::mutex is taken before status_mutex, and new code must
 * keep that order.
 */
#include "vocira/desktop/desktop_shortcuts.hpp"

#include <mutex>
#include <thread>

#include "vocira/core/log.hpp"
#include "vocira/inject/global_shortcuts.hpp"

namespace vocira_desktop_lib::shortcuts {
namespace {

using vocira_inject::portal::Failure;

auto shortcut_log() { return vocira_core::log::logger("vocira_desktop_lib::shortcuts"); }

// Guards current_status, which bind threads, portal handlers and callers of path_status reach.
std::mutex status_mutex;
PathStatus current_status;

void set_status(PathStatus status) {
  std::lock_guard lock(status_mutex);
  current_status = std::move(status);
}

// Forwards recording of shortcuts to the display's watch, when there is one.
class WaylandKeyWatch : public KeyWatch {
 public:
  explicit WaylandKeyWatch(std::shared_ptr<KeyWatch> display) : display_(std::move(display)) {}
  void ungrab_all() override {}
  vocira_core::Status grab(const Grab&) override { return {}; }
  vocira_core::Status set_tap_hotkey(std::optional<vocira_core::hotkey::Hotkey>) override { return {}; }
  vocira_core::Status start_capture() override {
    if (!display_) return vocira_core::Err(std::string("Couldn't watch the keyboard."));
    return display_->start_capture();
  }
  void cancel_capture() override {
    if (display_) display_->cancel_capture();
  }
  void retry_tap() override {}

 private:
  std::shared_ptr<KeyWatch> display_;
};

class CommandKeyWatch final : public WaylandKeyWatch {
 public:
  using WaylandKeyWatch::WaylandKeyWatch;
  // Answers success for any hotkey without looking at it; the status stays at Binding::None, as
  // command_key_watch set it.
  std::optional<vocira_core::Status> take_shortcut(std::string_view, const vocira_core::hotkey::Hotkey&) override {
    return vocira_core::Status{};
  }
};

// What the binds in the background and the portal's signals share.
struct Registration {
  std::mutex mutex;
  // Weak because the portal's closed handler owns this struct: a shared_ptr here would form a
  // cycle and keep the portal alive for good.
  std::weak_ptr<vocira_inject::GlobalShortcuts> portal;
  std::string trigger;  // the preferred trigger last offered
  // Raised for each bind that is started, so a slow one can tell it is outdated. If a shortcut is
  // saved (1) and the session then closes (2), a late result of bind 1 is dropped.
  unsigned generation = 0;
  // Set by the automatic rebind and cleared by take_shortcut, so a desktop that keeps closing the
  // session cannot cause an endless loop of binds.
  bool rebound = false;
};

void start_bind(const std::shared_ptr<vocira_inject::GlobalShortcuts>& portal,
                std::shared_ptr<Registration> registration, std::string trigger, unsigned generation) {
  set_status({Path::Portal, Binding::Pending, {}});
  // The thread holds its own reference to the portal, so the client outlives the bind call even
  // when the key watch is dropped meanwhile.
  std::thread([portal, registration = std::move(registration), trigger = std::move(trigger), generation] {
    auto bound = portal->bind(trigger);
    // Taken only after bind returns, so a new shortcut can be registered during the call. Held
    // across set_status, so no newer generation can slip in between the check and the write.
    std::lock_guard lock(registration->mutex);
    if (registration->generation != generation) return;  // a newer shortcut replaced it
    if (bound) {
      set_status({Path::Portal, Binding::Bound, std::move(*bound)});
      return;
    }
    shortcut_log()->warn("the desktop did not bind the shortcut {}: {}", trigger, bound.error().message);
    set_status({Path::Portal, bound.error().kind == Failure::Kind::Refused ? Binding::Refused : Binding::Failed, {}});
  }).detach();
}

// The desktop ended the session (its portal restarted, or the user took
// the shortcut away): bound again once per shortcut the user saved.
void on_closed(const std::shared_ptr<Registration>& registration) {
  std::shared_ptr<vocira_inject::GlobalShortcuts> portal;
  std::string trigger;
  unsigned generation = 0;
  {
    std::lock_guard lock(registration->mutex);
    portal = registration->portal.lock();
    if (!portal || registration->trigger.empty()) return;
    if (registration->rebound) {
      set_status({Path::Portal, Binding::Closed, {}});
      return;
    }
    registration->rebound = true;
    trigger = registration->trigger;
    generation = ++registration->generation;
  }
  start_bind(portal, registration, std::move(trigger), generation);
}

class PortalKeyWatch final : public WaylandKeyWatch {
 public:
  PortalKeyWatch(AppHandle& app, std::shared_ptr<AppState> state, std::shared_ptr<KeyWatch> display)
      : WaylandKeyWatch(std::move(display)), registration_(std::make_shared<Registration>()) {
    set_status({Path::Portal, Binding::None, {}});
    // The handlers run on the main loop, and only while the portal client
    // lives; `app` outlives both.
    portal_ = std::make_shared<vocira_inject::GlobalShortcuts>(vocira_inject::GlobalShortcuts::Handlers{
        [app = &app, state = std::move(state)](bool pressed) { on_accelerator(*app, state, pressed); },
        [](std::string trigger) {
          std::lock_guard lock(status_mutex);
          current_status.trigger = std::move(trigger);
        },
        [registration = registration_] { on_closed(registration); }});
    // Can only be set once the portal exists, while its handlers need the registration earlier;
    // until this line on_closed finds no portal and returns.
    registration_->portal = portal_;
  }

  std::optional<vocira_core::Status> take_shortcut(std::string_view shortcut,
                                                   const vocira_core::hotkey::Hotkey& hotkey) override {
    auto trigger = portal_trigger(hotkey);
    // A hotkey without a trigger is turned down before the registration is touched, so the earlier
    // shortcut stays registered. The grab is worked out only to choose the message.
    if (!trigger) {
      const auto* accelerator = std::get_if<vocira_core::hotkey::hotkey_kind::Accelerator>(&hotkey);
      auto grab = accelerator ? grab_for_accelerator(*accelerator) : vocira_core::Result<Grab>(Grab{});
      return vocira_core::Err(grab ? registration_error(shortcut, "the desktop cannot bind this key")
                                   : invalid_shortcut_error(shortcut, grab.error()));
    }
    unsigned generation = 0;
    {
      std::lock_guard lock(registration_->mutex);
      registration_->trigger = *trigger;
      registration_->rebound = false;
      generation = ++registration_->generation;
    }
    start_bind(portal_, registration_, std::move(*trigger), generation);
    // Success means only that the bind was started; a refusal or failure shows up later in
    // path_status.
    return vocira_core::Status{};
  }

 private:
  std::shared_ptr<Registration> registration_;
  std::shared_ptr<vocira_inject::GlobalShortcuts> portal_;
};

}  // namespace

PathStatus path_status() {
  std::lock_guard lock(status_mutex);
  return current_status;
}

std::shared_ptr<KeyWatch> portal_key_watch(AppHandle& app, std::shared_ptr<AppState> state,
                                           std::shared_ptr<KeyWatch> display) {
  return std::make_shared<PortalKeyWatch>(app, std::move(state), std::move(display));
}

std::shared_ptr<KeyWatch> command_key_watch(std::shared_ptr<KeyWatch> display) {
  set_status({Path::BoundCommand, Binding::None, {}});
  return std::make_shared<CommandKeyWatch>(std::move(display));
}

}  // namespace vocira_desktop_lib::shortcuts
