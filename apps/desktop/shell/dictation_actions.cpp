/*
 * Carries a dictation request from a short-lived run to the running program over the session bus.
 * The sending side calls Activate on the application's exported action group and turns the outcome
 * into an exit status. On the receiving side GApplication activates the action of that name, and
 * its handler maps the name back to a request and runs the command that fits the current phase.
 * Both sides take the action names from dictation_requests, so they must agree there.
 */
#include "dictation_actions.hpp"

#include <cstdio>
#include <string>

#include "vocira/core/log.hpp"
#include "vocira/desktop/app_config.hpp"
#include "vocira/desktop/shortcuts.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::shell {
namespace {

namespace requests = dictation_requests;

struct ActionContext {
  AppHandle* app_handle;
  std::function<std::shared_ptr<AppState>()> state;
};

// One handler serves all the actions and tells them apart by name. The command is chosen from the
// phase at this moment, not from the one when the key was pressed. The shared pointer keeps the
// state alive during the call.
void on_activate(GSimpleAction* action, GVariant*, gpointer data) {
  const auto& context = *static_cast<ActionContext*>(data);
  const auto request = requests::from_action(g_action_get_name(G_ACTION(action)));
  auto state = context.state();
  if (!request || !state) return;
  vocira_core::log::logger("vocira_desktop_lib")->debug("{} requested", g_action_get_name(G_ACTION(action)));
  shortcuts::run(*context.app_handle, state, requests::command_for(*request, state->phase()));
}

// GApplication's object path for an application id: dots become slashes.
std::string object_path() {
  // An id of "a.b.c" gives "/a/b/c". The result must equal the path GApplication exports its
  // actions on, or the call finds no object.
  std::string path = "/" + std::string(config::kAppId);
  for (char& c : path) {
    if (c == '.') c = '/';
  }
  return path;
}

// A bound key pressed while Vocira is not running has no terminal to print
// to: the desktop's notification says so. Without a notification service
// only standard error does.
void notify_not_running(GDBusConnection* bus) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(std::string(config::kAppId).c_str()));
  GError* error = nullptr;
  // Blocks for at most 5000 ms, so a stuck notification service cannot hold up this short run for
  // long. The call takes over the floating arguments and the hints builder, which is why neither
  // is freed here. The final -1 leaves the display time to the service.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss@asa{sv}i)", "Vocira", 0u, std::string(config::kAppId).c_str(), "Vocira isn’t running",
                    "Start Vocira, then press your dictation shortcut again.", g_variant_new_strv(nullptr, 0), &hints,
                    -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "vocira-desktop: no desktop notification: %s\n", error->message);
    g_error_free(error);
    return;
  }
  g_variant_unref(reply);
}

}  // namespace

void add_dictation_actions(GApplication* app, AppHandle& app_handle, std::function<std::shared_ptr<AppState>()> state) {
  auto* context = new ActionContext{&app_handle, std::move(state)};
  // Ties the context to the application: the handlers keep a bare pointer to it, so it must not be
  // freed while the actions can still fire.
  g_object_set_data_full(G_OBJECT(app), "vocira-dictation-actions", context,
                         [](gpointer data) { delete static_cast<ActionContext*>(data); });
  for (const auto& option : requests::kOptions) {
    GSimpleAction* action = g_simple_action_new(std::string(option.action).c_str(), nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(on_activate), context);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    // The action map holds its own reference, so ours is dropped.
    g_object_unref(action);
  }
}

int send_to_running_instance(requests::Request request) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "vocira-desktop: no session bus: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  const std::string action(requests::action_name(request));
  // org.gtk.Actions.Activate(action, parameter, platform data), as a second
  // launch of a GApplication sends it; never starts the program by itself.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, std::string(config::kAppId).c_str(), object_path().c_str(), "org.gtk.Actions", "Activate",
      g_variant_new("(s@av@a{sv})", action.c_str(), g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
  if (reply == nullptr) {
    // With auto-start off, the bus answers a name without an owner with one of these two errors.
    // Anything else, such as a timeout, means an instance may be there, so no "not running"
    // notification is shown for it.
    const bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    if (absent) {
      std::fprintf(stderr, "vocira-desktop: Vocira is not running; start it first\n");
      notify_not_running(bus);
    } else {
      std::fprintf(stderr, "vocira-desktop: could not reach Vocira: %s\n", error->message);
    }
    g_error_free(error);
    g_object_unref(bus);
    return 1;
  }
  g_object_unref(bus);
  g_variant_unref(reply);
  return 0;
}

}  // namespace vocira_desktop_lib::shell
