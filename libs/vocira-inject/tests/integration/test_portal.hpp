// A desktop portal of the test's own on the private session bus: it owns
// org.freedesktop.portal.Desktop from a connection and a thread of its own,
// answers the RemoteDesktop calls as the real portal does (a Request object
// per call, its Response signal), and records what it was sent.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vocira_inject::testing {

class TestPortal {
 public:
  struct Behaviour {
    std::uint32_t start_response = 0;  // 1: the user cancelled the dialog
    std::string restore_token = "kept-1";
    std::uint32_t devices = 1;  // what Start grants
    // Called on the portal's thread for each key, as the desktop would type it.
    std::function<void(std::int32_t evdev_code, bool pressed)> on_key;
  };

  explicit TestPortal(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
    std::promise<bool> owned;
    auto ready = owned.get_future();
    thread_ = std::thread([this, &owned] { run(owned); });
    owned_ = ready.get();
  }
  ~TestPortal() {
    if (loop_ != nullptr) {
      g_main_context_invoke(
          context_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    thread_.join();
  }
  TestPortal(const TestPortal&) = delete;
  TestPortal& operator=(const TestPortal&) = delete;

  bool owned() const { return owned_; }

  // Each call in order: "CreateSession", "SelectDevices types=1 persist=2
  // token=kept-1", "Start", "key 29 1" (keycode, pressed).
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // The desktop ends every session (the user revoked it).
  void close_sessions() {
    std::lock_guard lock(mutex_);
    sessions_.clear();
  }

 private:
  static constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

  static std::string sender_part(const char* sender) {
    std::string part = sender + 1;  // without ':'
    for (char& c : part) {
      if (c == '.') c = '_';
    }
    return part;
  }

  static std::string option(GVariant* options, const char* key) {
    GVariant* value = g_variant_lookup_value(options, key, nullptr);
    if (value == nullptr) return "-";
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr)
                       : g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)
                           ? std::to_string(g_variant_get_uint32(value))
                           : "?";
    g_variant_unref(value);
    return text;
  }

  // Returns the request's path and sends its Response.
  void answer(GDBusMethodInvocation* invocation, GVariant* options, std::uint32_t response, GVariant* results) {
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    const std::string path =
        "/org/freedesktop/portal/desktop/request/" + sender_part(sender) + "/" + option(options, "handle_token");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    g_dbus_connection_emit_signal(connection_, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", response, results), nullptr);
  }

  static GVariant* vardict(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [key, value] : entries) g_variant_builder_add(&builder, "{sv}", key, value);
    return g_variant_builder_end(&builder);
  }

  void on_call(GDBusMethodInvocation* invocation, const std::string& method, GVariant* parameters) {
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    std::unique_lock lock(mutex_);
    if (method == "CreateSession") {
      GVariant* options = g_variant_get_child_value(parameters, 0);
      const std::string session = "/org/freedesktop/portal/desktop/session/" + sender_part(sender) + "/" +
                                  option(options, "session_handle_token");
      sessions_.insert(session);
      calls_.push_back("CreateSession");
      lock.unlock();
      answer(invocation, options, 0, vardict({{"session_handle", g_variant_new_string(session.c_str())}}));
      g_variant_unref(options);
      return;
    }
    const char* session = nullptr;
    g_variant_get_child(parameters, 0, "&o", &session);
    if (sessions_.count(session) == 0) {
      lock.unlock();
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "Invalid session");
      return;
    }
    if (method == "NotifyKeyboardKeycode") {
      std::int32_t key = 0;
      std::uint32_t state = 0;
      g_variant_get_child(parameters, 2, "i", &key);
      g_variant_get_child(parameters, 3, "u", &state);
      calls_.push_back("key " + std::to_string(key) + " " + std::to_string(state));
      lock.unlock();
      if (behaviour_.on_key) behaviour_.on_key(key, state != 0);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    if (method == "SelectDevices") {
      calls_.push_back("SelectDevices types=" + option(options, "types") +
                       " persist=" + option(options, "persist_mode") + " token=" + option(options, "restore_token"));
      lock.unlock();
      answer(invocation, options, 0, vardict({}));
    } else {
      calls_.push_back("Start");
      lock.unlock();
      answer(invocation, options, behaviour_.start_response,
             vardict({{"devices", g_variant_new_uint32(behaviour_.devices)},
                      {"restore_token", g_variant_new_string(behaviour_.restore_token.c_str())}}));
    }
    g_variant_unref(options);
  }

  void run(std::promise<bool>& owned) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    connection_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool ok = connection_ != nullptr;
    GDBusNodeInfo* node = ok ? g_dbus_node_info_new_for_xml(kIntrospection, nullptr) : nullptr;
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation,
           gpointer self) { static_cast<TestPortal*>(self)->on_call(invocation, method, parameters); },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
           gpointer) -> GVariant* { return g_variant_new_uint32(std::string_view(property) == "version" ? 2 : 1); },
        nullptr,
        {}};
    if (ok) {
      ok = g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                             &vtable, this, nullptr, nullptr) != 0;
    }
    if (ok) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          10000, nullptr, nullptr);
      std::uint32_t result = 0;
      if (reply != nullptr) g_variant_get(reply, "(u)", &result), g_variant_unref(reply);
      ok = result == 1;
    }
    owned.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  Behaviour behaviour_;
  std::thread thread_;
  bool owned_ = false;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::set<std::string> sessions_;
};

}  // namespace vocira_inject::testing
