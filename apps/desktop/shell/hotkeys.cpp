/*
 * Brings shortcut events from an X connection and a keyboard tap to the GTK main loop, and picks
 * the key watch that suits the session. The grabs' file descriptor is wrapped in a GSource whose
 * dispatch hands each press or release to shortcuts::on_accelerator; tap actions go through
 * post_to_main to shortcuts::on_tap_actions. On X11 this watch is returned as it is; in other
 * sessions it is passed to a portal watch or a command watch. The source holds a plain pointer to
 * the watch, so the watch must remove the source before its members go.
 */
#include "hotkeys.hpp"

#include <glib.h>

#include "accelerator_keys.hpp"
#include "keyboard_tap.hpp"
#include "main_thread.hpp"
#include "vocira/core/log.hpp"
#include "vocira/desktop/accessibility.hpp"
#include "vocira/desktop/desktop_shortcuts.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/desktop/toggle_command.hpp"
#include "vocira/inject/global_shortcuts.hpp"
#include "vocira/inject/session.hpp"

namespace vocira_desktop_lib::shell {
namespace {

auto tap_log() { return vocira_core::log::logger("vocira_desktop_lib::hotkey_tap"); }

class X11KeyWatch;

// A main-loop source that is ready while the grab connection has events.
struct KeySource {
  // Must stay the first member: GLib allocates the whole struct but hands out a GSource pointer,
  // which the callbacks cast back to KeySource.
  GSource base;
  GPollFD fd;
  X11KeyWatch* owner;
};

class X11KeyWatch final : public shortcuts::KeyWatch {
 public:
  X11KeyWatch(AppHandle& app, std::shared_ptr<AppState> state)
      : app_(app),
        state_(std::move(state)),
        tap_([this](const std::vector<hotkey_tap::Action>& actions) { post_actions(actions); },
             [state = state_] { return state->settings().activation; }, accessibility::trusted) {
    // When the open fails the watch still exists, without a source: grab() then returns an error,
    // while the tap calls still go to tap_.
    if (auto opened = x11::AcceleratorKeys::open()) {
      keys_ = std::move(*opened);
      attach_source();
    } else {
      tap_log()->warn("cannot grab shortcuts: {}", opened.error());
    }
  }

  ~X11KeyWatch() override {
    // g_source_destroy detaches the source from the main context, so no callback can reach a
    // destroyed owner; the unref drops the reference that g_source_new gave us.
    if (source_ != nullptr) {
      g_source_destroy(source_);
      g_source_unref(source_);
    }
  }
  X11KeyWatch(const X11KeyWatch&) = delete;
  X11KeyWatch& operator=(const X11KeyWatch&) = delete;

  void ungrab_all() override {
    if (keys_) keys_->ungrab_all();
  }

  vocira_core::Status grab(const shortcuts::Grab& grab) override {
    if (!keys_) return vocira_core::Err(std::string("no X display"));
    return keys_->grab(grab);
  }

  vocira_core::Status set_tap_hotkey(std::optional<vocira_core::hotkey::Hotkey> hotkey) override {
    return tap_.set_hotkey(std::move(hotkey));
  }

  vocira_core::Status start_capture() override { return tap_.start_capture(); }

  void cancel_capture() override { tap_.cancel_capture(); }

  void retry_tap() override {
    // Does nothing once the tap runs, so it can be called on every permissions poll; a failed
    // start leaves the next call to try again.
    if (tap_.running()) return;
    if (auto started = tap_.ensure(); !started) {
      tap_log()->debug("shortcut still waiting on Accessibility: {}", started.error());
    }
  }

  // Needs keys_ to be set: the source that calls this is attached only after a successful open.
  bool pending() { return keys_->pending(); }

  void dispatch() {
    for (bool pressed : keys_->take_events()) shortcuts::on_accelerator(app_, state_, pressed);
  }

 private:
  void post_actions(const std::vector<hotkey_tap::Action>& actions) {
    // Holds no reference to the watch: a task may run after it is gone.
    post_to_main([app = &app_, state = state_, actions] { shortcuts::on_tap_actions(*app, state, actions); });
  }

  void attach_source() {
    static GSourceFuncs funcs = {
        [](GSource* source, gint* timeout) -> gboolean {
          *timeout = -1;
          // True skips the poll: events the connection has already queued no longer make the
          // descriptor readable. The timeout of -1 sets no time limit on the wait.
          return reinterpret_cast<KeySource*>(source)->owner->pending();
        },
        [](GSource* source) -> gboolean {
          auto* keys = reinterpret_cast<KeySource*>(source);
          return (keys->fd.revents & G_IO_IN) != 0 || keys->owner->pending();
        },
        [](GSource* source, GSourceFunc, gpointer) -> gboolean {
          reinterpret_cast<KeySource*>(source)->owner->dispatch();
          return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr, nullptr};
    GSource* source = g_source_new(&funcs, sizeof(KeySource));
    auto* keys = reinterpret_cast<KeySource*>(source);
    keys->owner = this;
    keys->fd.fd = keys_->fd();
    keys->fd.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    keys->fd.revents = 0;
    g_source_add_poll(source, &keys->fd);
    g_source_set_name(source, "vocira shortcut keys");
    g_source_attach(source, g_main_context_default());
    source_ = source;
  }

  AppHandle& app_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<x11::AcceleratorKeys> keys_;
  GSource* source_ = nullptr;
  // Declared last, so it is destroyed first, while the app_ and state_ that its callbacks use
  // still exist.
  x11::KeyboardTap tap_;
};

}  // namespace

std::shared_ptr<shortcuts::KeyWatch> start_key_watch(AppHandle& app, std::shared_ptr<AppState> state) {
  auto display = std::make_shared<X11KeyWatch>(app, state);
  if (vocira_inject::current_session().kind == vocira_inject::SessionKind::X11) return display;
  // On Wayland the X display (XWayland) only sees keys while one of its own
  // windows has the focus: enough to record a shortcut in the settings.
  if (auto version = vocira_inject::GlobalShortcuts::version()) {
    tap_log()->info("the dictation shortcut is bound through the desktop portal (version {})", *version);
    return shortcuts::portal_key_watch(app, std::move(state), std::move(display));
  }
  tap_log()->info("this desktop has no global shortcuts portal: bind “{}” in its keyboard settings",
                  shortcuts::toggle_command());
  return shortcuts::command_key_watch(std::move(display));
}

}  // namespace vocira_desktop_lib::shell
