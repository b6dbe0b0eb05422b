// A desktop portal of the test's own on the private session bus: it owns
// org.freedesktop.portal.Desktop from a connection and a thread of its own,
// answers the RemoteDesktop and GlobalShortcuts calls as the real portal
// does (a Request object per call, its Response signal), records what it
// was sent, and sends the signals a desktop would.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vocira_inject::testing {

// Runs the default main context, where the portal's signals to this process
// arrive, until `done` holds; a loaded machine only makes it slower.
template <typename Condition>
bool wait_until(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // done may be called twice in a round, so it should only look at state and not change it.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // FALSE makes this dispatch what is ready and return without blocking, so the deadline is
    // checked again even when no signal arrives.
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(2000);
  }
  return true;
}

// Two threads use this object: the test's, through the public methods, and thread_, which runs the
// main loop and handles the D-Bus calls. mutex_ guards the recorded calls, the sessions and the
// last bound shortcut. behaviour_ needs no lock, as it is set before the thread starts and only
// read afterwards. The handlers release the mutex before they answer a call or run on_key.
class TestPortal {
 public:
  struct Behaviour {
    std::uint32_t start_response = 0;  // 1: the user cancelled the dialog
    // Sent with every Start response, refusals included.
    std::string restore_token = "kept-1";
    std::uint32_t devices = 1;  // what Start grants
    // Called on the portal's thread for each key, as the desktop would type it.
    std::function<void(std::int32_t evdev_code, bool pressed)> on_key;
    // GlobalShortcuts: its version (0: the portal lacks it), the answer to
    // BindShortcuts (1: the user cancelled the dialog), the trigger the
    // desktop reports ("" takes the preferred one), whether the answer
    // leaves the list out (so the client must ask ListShortcuts), and
    // whether the desktop binds nothing.
    std::uint32_t shortcuts_version = 1;
    std::uint32_t bind_response = 0;
    std::string trigger;
    bool bind_without_list = false;
    bool bind_nothing = false;
  };

  explicit TestPortal(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
    std::promise<bool> owned;
    auto ready = owned.get_future();
    thread_ = std::thread([this, &owned] { run(owned); });
    // Waits until run has claimed the bus name or failed to. connection_ and the other members it
    // sets are written before the promise is fulfilled, so this thread may use them from here on.
    owned_ = ready.get();
  }
  ~TestPortal() {
    if (loop_ != nullptr) {
      // The quit is handed to the loop's own context as a callback. Called directly between the
      // promise and g_main_loop_run, it would have no effect and the join below would wait for
      // ever; as a callback it stays queued until the loop runs.
      g_main_context_invoke(
          context_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    // The thread uses the members until run returns, so it has to be joined before they are
    // destroyed.
    thread_.join();
  }
  TestPortal(const TestPortal&) = delete;
  TestPortal& operator=(const TestPortal&) = delete;

  bool owned() const { return owned_; }

  // Each call in order: "CreateSession", "SelectDevices types=1 persist=2
  // token=kept-1", "Start", "key 29 1" (keycode, pressed).
  std::vector<std::string> calls() {
    // Returns a copy made under the lock, so a test can compare it while the portal's thread goes
    // on recording.
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // The desktop ends every session (the user revoked it), saying so to the
  // holders of global shortcuts sessions as the real portal does.
  void close_sessions() {
    std::map<std::string, std::string> closed;
    {
      std::lock_guard lock(mutex_);
      sessions_.clear();
      // The sessions are moved out under the lock and the signals sent after it, because emit
      // waits for the connection to flush. By the time a client hears "Closed", a call on its
      // session is already refused.
      closed.swap(shortcut_sessions_);
    }
    for (const auto& [session, owner] : closed) {
      emit(owner, session, "org.freedesktop.portal.Session", "Closed", g_variant_new("(@a{sv})", vardict({})));
    }
  }

  // The user presses (or releases) the bound shortcut `id`.
  void shortcut(const std::string& id, bool pressed) {
    // Goes to the owner of each open session, and to nobody when there is none. The id is passed
    // on as given, without a check that it was bound.
    for (const auto& [session, owner] : shortcut_sessions()) {
      emit(owner, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
           pressed ? "Activated" : "Deactivated",
           g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), std::uint64_t{1000}, vardict({})));
    }
  }
  // The user gives the shortcut `id` another trigger in the desktop's settings.
  void change_trigger(const std::string& id, const std::string& trigger) {
    // Only the signal is sent: a later ListShortcuts still reports the trigger from behaviour_ or
    // the preferred one.
    for (const auto& [session, owner] : shortcut_sessions()) {
      emit(owner, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts", "ShortcutsChanged",
           g_variant_new("(o@a(sa{sv}))", session.c_str(), shortcut_list(id, trigger)));
    }
  }
  // Another client of the bus sends a signal that looks like the portal's.
  void forge_press(const std::string& id) {
    // The signal has the same path, interface, member and arguments as a real press, but comes
    // from another unique bus name. The sender is the one thing by which a receiver can tell them
    // apart.
    GDBusConnection* other = connect_to_session_bus();
    for (const auto& [session, owner] : shortcut_sessions()) {
      g_dbus_connection_emit_signal(
          other, owner.c_str(), "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
          "Activated", g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), std::uint64_t{1000}, vardict({})),
          nullptr);
    }
    // Emitting only queues the message, so it is flushed before the connection is given up.
    g_dbus_connection_flush_sync(other, nullptr, nullptr);
    g_object_unref(other);
  }

 private:
  // GDBus checks incoming arguments against these signatures before it calls a handler, so the
  // handlers fetch arguments by position and type without checks of their own. run picks the
  // interfaces by index: RemoteDesktop is 0 and GlobalShortcuts is 1, so their order here matters.
  static constexpr const char* kIntrospection = R"xml(<node>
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
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="ListShortcuts"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

  // A connection of its own to the session bus, not the process's shared one.
  static GDBusConnection* connect_to_session_bus() {
    // The message bus flag makes the new connection register with the bus and get its own unique
    // name. On failure the result is null, which run reports as not owned.
    return g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  // Hands out a copy so that callers can loop over it and emit signals without holding the mutex.
  std::map<std::string, std::string> shortcut_sessions() {
    std::lock_guard lock(mutex_);
    return shortcut_sessions_;
  }

  // Called on the test's thread, with the connection the portal's thread also uses;
  // GDBusConnection allows that. It takes over a floating `parameters`, and the flush means the
  // signal has been sent when this returns.
  void emit(const std::string& destination, const std::string& path, const char* interface, const char* member,
            GVariant* parameters) {
    g_dbus_connection_emit_signal(connection_, destination.c_str(), path.c_str(), interface, member, parameters,
                                  nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

  // Builds a list with one entry. The result is floating, so the variant or signal it is put into
  // takes it over and callers do not unref it.
  static GVariant* shortcut_list(const std::string& id, const std::string& trigger) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&list, "(s@a{sv})", id.c_str(),
                          vardict({{"description", g_variant_new_string("what the client said")},
                                   {"trigger_description", g_variant_new_string(trigger.c_str())}}));
    return g_variant_builder_end(&list);
  }

  // GlobalShortcuts calls, recorded as "shortcuts CreateSession",
  // "shortcuts BindShortcuts dictation preferred=ALT+space", "shortcuts ListShortcuts".
  void on_shortcuts_call(GDBusMethodInvocation* invocation, const std::string& method, GVariant* parameters) {
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    std::unique_lock lock(mutex_);
    if (method == "CreateSession") {
      create_session(invocation, parameters, lock, [&](const std::string& session) {
        shortcut_sessions_[session] = sender;
        calls_.push_back("shortcuts CreateSession");
      });
      return;
    }
    // Covers both BindShortcuts and ListShortcuts. Unlike on_call, this handler records the
    // refused call, so a test can see that a client used a closed session.
    if (shortcut_sessions_.count(session_of(parameters)) == 0) {
      calls_.push_back("shortcuts " + method + " on a closed session");
      lock.unlock();
      refuse_unknown_session(invocation);
      return;
    }
    // The options are the last argument of both methods, though these take different numbers of
    // arguments.
    GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    if (method == "BindShortcuts") {
      GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
      GVariantIter iter;
      g_variant_iter_init(&iter, shortcuts);
      const char* id = nullptr;
      GVariant* properties = nullptr;
      std::string recorded = "shortcuts BindShortcuts";
      // "&s" lends a pointer into the variant, which must not be freed, while "@a{sv}" gives a new
      // reference, which is released at the end of each round.
      while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        // Each shortcut overwrites the one before. If a client binds two, both are recorded, but
        // the answer lists only the second.
        bound_id_ = id;
        preferred_ = option(properties, "preferred_trigger");
        recorded += std::string(" ") + id + " preferred=" + preferred_ +
                    " described=" + (option(properties, "description") != "-" ? "yes" : "no");
        g_variant_unref(properties);
      }
      g_variant_unref(shortcuts);
      calls_.push_back(recorded);
    } else {
      calls_.push_back("shortcuts ListShortcuts");
    }
    // A trigger set by the test wins over the client's wish. If the client named none either,
    // preferred_ is "-" and that is what gets reported.
    const std::string trigger = behaviour_.trigger.empty() ? preferred_ : behaviour_.trigger;
    const bool with_list = method == "ListShortcuts" || !behaviour_.bind_without_list;
    // Copied while the lock is still held, because the answer is built after it is released.
    const std::string id = bound_id_;
    lock.unlock();
    GVariant* results = vardict({});
    if (with_list) {
      // An empty array has no element to take its type from, so the type is given.
      GVariant* list = behaviour_.bind_nothing ? g_variant_new_array(G_VARIANT_TYPE("(sa{sv})"), nullptr, 0)
                                               : shortcut_list(id, trigger);
      results = vardict({{"shortcuts", list}});
    }
    // bind_response applies to BindShortcuts only; ListShortcuts succeeds whatever it is set to.
    answer(invocation, options, method == "BindShortcuts" ? behaviour_.bind_response : 0, results);
    g_variant_unref(options);
  }

  // Turns a unique bus name into the form used in portal object paths: ":1.42" becomes "1_42".
  static std::string sender_part(const char* sender) {
    std::string part = sender + 1;  // without ':'
    for (char& c : part) {
      if (c == '.') c = '_';
    }
    return part;
  }

  // Gives an option as text for the record: a string as it is, a 32-bit number in decimal (so
  // types 1 reads "1"), "-" when the key is absent and "?" for any other type.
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
    // A client can work this path out before it calls and so subscribe in time: sender ":1.42"
    // with handle_token "t1" gives a path ending in request/1_42/t1.
    const std::string path =
        "/org/freedesktop/portal/desktop/request/" + sender_part(sender) + "/" + option(options, "handle_token");
    // The reply goes out before the signal. Both use the same connection, and the bus keeps their
    // order, so the client has the request's path when the Response arrives.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    g_dbus_connection_emit_signal(connection_, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", response, results), nullptr);
  }

  // CreateSession of either interface: the session path the real portal makes
  // from the sender and the client's token, kept by `keep` while `lock` is
  // held, then the Response that carries it.
  void create_session(GDBusMethodInvocation* invocation, GVariant* parameters, std::unique_lock<std::mutex>& lock,
                      const std::function<void(const std::string& session)>& keep) {
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    GVariant* options = g_variant_get_child_value(parameters, 0);
    const std::string session = "/org/freedesktop/portal/desktop/session/" + sender_part(sender) + "/" +
                                option(options, "session_handle_token");
    // The session is stored and the call recorded before any answer goes out, so a client's next
    // call finds its session and a test that saw the answer finds the record.
    keep(session);
    lock.unlock();
    answer(invocation, options, 0, vardict({{"session_handle", g_variant_new_string(session.c_str())}}));
    g_variant_unref(options);
  }

  // The session path every call but CreateSession starts with.
  static std::string session_of(GVariant* parameters) {
    const char* session = nullptr;
    // "&o" borrows the string from parameters; returning a std::string copies it, so the result
    // may outlive the call.
    g_variant_get_child(parameters, 0, "&o", &session);
    return session;
  }

  // The real portal's answer to a call on a session it does not hold.
  static void refuse_unknown_session(GDBusMethodInvocation* invocation) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "Invalid session");
  }

  // Takes over the floating values passed in and returns a floating dictionary for the caller to
  // pass on. The builder is given its type, so an empty list still gives a valid empty a{sv}.
  static GVariant* vardict(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [key, value] : entries) g_variant_builder_add(&builder, "{sv}", key, value);
    return g_variant_builder_end(&builder);
  }

  void on_call(GDBusMethodInvocation* invocation, const std::string& method, GVariant* parameters) {
    std::unique_lock lock(mutex_);
    if (method == "CreateSession") {
      create_session(invocation, parameters, lock, [&](const std::string& session) {
        sessions_.insert(session);
        calls_.push_back("CreateSession");
      });
      return;
    }
    // Refused without a record, so calls() holds only what reached a live session.
    if (sessions_.count(session_of(parameters)) == 0) {
      lock.unlock();
      refuse_unknown_session(invocation);
      return;
    }
    if (method == "NotifyKeyboardKeycode") {
      std::int32_t key = 0;
      std::uint32_t state = 0;
      // Arguments 0 and 1 are the session and the options; the keycode and its state follow.
      g_variant_get_child(parameters, 2, "i", &key);
      g_variant_get_child(parameters, 3, "u", &state);
      calls_.push_back("key " + std::to_string(key) + " " + std::to_string(state));
      lock.unlock();
      // Runs without the mutex, so the callback may call back into this object, and before the
      // reply, so a client that waits for the reply knows the key has been typed.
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
      // Only Start is left here, as GDBus does not pass on methods missing from the introspection
      // data.
      calls_.push_back("Start");
      lock.unlock();
      // The devices and the token go out whatever the response is, so a client has to look at the
      // response first.
      answer(invocation, options, behaviour_.start_response,
             vardict({{"devices", g_variant_new_uint32(behaviour_.devices)},
                      {"restore_token", g_variant_new_string(behaviour_.restore_token.c_str())}}));
    }
    g_variant_unref(options);
  }

  void run(std::promise<bool>& owned) {
    context_ = g_main_context_new();
    // GDBus delivers calls on an object to the context that was the thread's default when the
    // object was registered. This must therefore come before the registrations, or the handlers
    // would not run in this thread's loop.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    connection_ = connect_to_session_bus();
    bool ok = connection_ != nullptr;
    GDBusNodeInfo* node = ok ? g_dbus_node_info_new_for_xml(kIntrospection, nullptr) : nullptr;
    // For RemoteDesktop, the property callback answers 2 for version and 1, keyboard only, for
    // AvailableDeviceTypes, the one other property declared.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation,
           gpointer self) { static_cast<TestPortal*>(self)->on_call(invocation, method, parameters); },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
           gpointer) -> GVariant* { return g_variant_new_uint32(std::string_view(property) == "version" ? 2 : 1); },
        nullptr,
        {}};
    static const GDBusInterfaceVTable shortcuts_vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation,
           gpointer self) { static_cast<TestPortal*>(self)->on_shortcuts_call(invocation, method, parameters); },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer self)
            -> GVariant* { return g_variant_new_uint32(static_cast<TestPortal*>(self)->behaviour_.shortcuts_version); },
        nullptr,
        {}};
    // The objects are registered before the name is requested, so a client that sees the name can
    // already call them.
    if (ok) {
      ok = g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                             &vtable, this, nullptr, nullptr) != 0;
    }
    // With version 0 the interface is left out entirely, so reading its properties fails as on a
    // desktop without it.
    if (ok && behaviour_.shortcuts_version > 0) {
      ok = g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop", node->interfaces[1],
                                             &shortcuts_vtable, this, nullptr, nullptr) != 0;
    }
    if (ok) {
      // Flag 4 asks the bus not to queue this connection behind a present owner, and reply 1 means
      // it became the owner. If another process holds the name, the reply is 3 and owned() is
      // false.
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          10000, nullptr, nullptr);
      std::uint32_t result = 0;
      if (reply != nullptr) g_variant_get(reply, "(u)", &result), g_variant_unref(reply);
      ok = result == 1;
    }
    // Fulfilled on success and on failure alike, as the constructor waits for it. Calls that
    // arrive before the loop runs stay queued in the context.
    owned.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (connection_ != nullptr) {
      // Closing the connection gives up the bus name, so the next TestPortal can claim it once
      // this one has been destroyed.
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
  std::map<std::string, std::string> shortcut_sessions_;  // session path to its owner
  // The shortcut bound last and its preferred trigger, kept so that a later ListShortcuts can
  // report them. They are shared by all GlobalShortcuts sessions, not kept for each.
  std::string bound_id_;
  std::string preferred_;
};

}  // namespace vocira_inject::testing
