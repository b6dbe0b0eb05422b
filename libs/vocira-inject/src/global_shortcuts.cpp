/*
 * Registers one shortcut with the desktop portal over the session bus and passes its key presses,
 * trigger changes and session closing to the caller's handlers. bind() checks that the portal
 * exists, opens a session if there is none and binds in it; from then on on_signal() accepts only
 * signals from that session and that portal process. session_ and portal_owner_ are shared between
 * the two paths and guarded by mutex_, which is released during portal calls that may block. GDBus
 * delivers the signals in the main context that was the thread default when the object was
 * constructed, so that context has to be running for handlers to be called.
 */
#include "vocira/inject/global_shortcuts.hpp"

#include "vocira/core/log.hpp"

namespace vocira_inject {
namespace {

using portal::Failure;
using vocira_core::Err;

constexpr std::string_view kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr auto kCallTimeout = std::chrono::seconds(10);
// Binding may show the desktop's dialog and wait for the user.
constexpr auto kConsentTimeout = std::chrono::seconds(120);
constexpr const char* kDescription = "Start and stop dictation";

auto shortcut_log() { return vocira_core::log::logger("vocira_inject::global_shortcuts"); }

// The trigger description of our shortcut in an a(sa{sv}) list: none when
// the list lacks it, "" when the desktop describes it with nothing.
std::optional<std::string> trigger_in(GVariant* shortcuts) {
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char* id = nullptr;
  GVariant* properties = nullptr;
  std::optional<std::string> found;
  // The id is borrowed from the list, but "@a{sv}" hands over a new reference on each turn, which
  // the unref below gives back. If the id appears twice, the first entry wins.
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    if (!found && id == GlobalShortcuts::kShortcutId) {
      const char* description = nullptr;
      // The description points into properties, so it is copied before that reference is dropped.
      found = g_variant_lookup(properties, "trigger_description", "&s", &description) && description != nullptr
                  ? std::string(description)
                  : std::string();
    }
    g_variant_unref(properties);
  }
  return found;
}

// Gives the unique bus name of the process behind the portal's well-known name. Signals carry the
// unique name as their sender, so on_signal() needs this form to compare. No owner, a bus error
// and no answer within 5 seconds all give none.
std::optional<std::string> name_owner(GDBusConnection* bus) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetNameOwner", g_variant_new("(s)", std::string(portal::kBusName).c_str()),
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string result = owner;
  g_variant_unref(reply);
  return result;
}

}  // namespace

GlobalShortcuts::GlobalShortcuts(Handlers handlers) : handlers_(std::move(handlers)) {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Without a session bus the object still exists but does nothing: bus_ stays null, bind()
  // answers Missing and the destructor has nothing to undo.
  if (bus_ == nullptr) return;
  const auto on_signal = [](GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                            const gchar* member, GVariant* parameters, gpointer self) {
    static_cast<GlobalShortcuts*>(self)->on_signal(sender, path, interface, member, parameters);
  };
  // The null sender matches every process on the bus; on_signal() does the filtering by owner and
  // session.
  shortcut_signals_ = g_dbus_connection_signal_subscribe(bus_, nullptr, std::string(kInterface).c_str(), nullptr,
                                                         std::string(portal::kObjectPath).c_str(), nullptr,
                                                         G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  // Subscribed for every object path, because a session's path is known only once it has been
  // created and changes when a new one is opened.
  closed_signals_ =
      g_dbus_connection_signal_subscribe(bus_, nullptr, "org.freedesktop.portal.Session", "Closed", nullptr, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

GlobalShortcuts::~GlobalShortcuts() {
  if (bus_ == nullptr) return;
  g_dbus_connection_signal_unsubscribe(bus_, shortcut_signals_);
  g_dbus_connection_signal_unsubscribe(bus_, closed_signals_);
  std::lock_guard lock(mutex_);
  if (!session_.empty()) {
    // Sent without a callback, so the destructor does not wait for the portal's answer. An empty
    // session_ means that none was opened or that it has already ended.
    g_dbus_connection_call(bus_, std::string(portal::kBusName).c_str(), session_.c_str(),
                           "org.freedesktop.portal.Session", "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           -1, nullptr, nullptr, nullptr);
  }
  g_object_unref(bus_);
}

// Reads the portal's version property, which also tells bind() whether the interface exists. It
// takes its own bus reference, so it needs no object. With NO_AUTO_START a portal that is not
// running is not launched and counts as absent.
std::optional<std::uint32_t> GlobalShortcuts::version() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, std::string(portal::kBusName).c_str(), std::string(portal::kObjectPath).c_str(),
      "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", std::string(kInterface).c_str(), "version"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::uint32_t> found;
  // The property arrives in a variant of any type, so the type is checked before the number is
  // read; 0 counts as no version.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(value) >= 1) {
    found = g_variant_get_uint32(value);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return found;
}

vocira_core::Result<void, Failure> GlobalShortcuts::open_session() {
  // The owner is looked up before the session is created, and both are stored under one lock, so
  // on_signal() cannot see the new session paired with an earlier owner.
  const auto owner = name_owner(bus_);
  if (!owner) return Err(Failure{Failure::Kind::Missing, "no desktop portal"});
  auto session = portal::create_session(bus_, kInterface, kCallTimeout);
  if (!session) return Err(std::move(session).error());
  std::lock_guard lock(mutex_);
  session_ = std::move(*session);
  portal_owner_ = *owner;
  return {};
}

// Asks for the shortcuts bound in the current session and returns our trigger's description, which
// may be "". A missing list, or one without our id, is a Refused failure, which bind() does not
// retry.
vocira_core::Result<std::string, Failure> GlobalShortcuts::listed_trigger() {
  std::string session;
  {
    // A copy is taken so that mutex_ is free while the request waits; on_signal() needs it for
    // each signal.
    std::lock_guard lock(mutex_);
    session = session_;
  }
  auto listed = portal::request(
      bus_, kInterface, "ListShortcuts",
      [&](const std::string& token) {
        auto options = portal::options_with_token(token);
        return g_variant_new("(oa{sv})", session.c_str(), &options);
      },
      kCallTimeout);
  if (!listed) return Err(std::move(listed).error());
  GVariant* shortcuts = g_variant_lookup_value(listed->get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  std::optional<std::string> trigger = shortcuts != nullptr ? trigger_in(shortcuts) : std::nullopt;
  if (shortcuts != nullptr) g_variant_unref(shortcuts);
  if (!trigger) return Err(Failure{Failure::Kind::Refused, "the desktop bound no shortcut"});
  return *trigger;
}

// Asks the desktop to bind our one shortcut in the session that bind() made sure of, and returns
// the trigger the desktop reports, which need not be the preferred one.
vocira_core::Result<std::string, Failure> GlobalShortcuts::bind_in_session(std::string_view preferred_trigger) {
  std::string session;
  {
    std::lock_guard lock(mutex_);
    session = session_;
  }
  auto bound = portal::request(
      bus_, kInterface, "BindShortcuts",
      [&](const std::string& token) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(kDescription));
        // With no preference the key is left out of the properties altogether rather than sent
        // empty.
        if (!preferred_trigger.empty()) {
          g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                g_variant_new_string(std::string(preferred_trigger).c_str()));
        }
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        // Passing a builder for an array format ends it and takes its contents, so neither
        // properties nor shortcuts is cleared or used again afterwards.
        g_variant_builder_add(&shortcuts, "(sa{sv})", std::string(kShortcutId).c_str(), &properties);
        auto options = portal::options_with_token(token);
        return g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &options);
      },
      kConsentTimeout);
  if (!bound) return Err(std::move(bound).error());
  GVariant* shortcuts = g_variant_lookup_value(bound->get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  // A desktop that answers without the list is asked for it.
  if (shortcuts == nullptr) return listed_trigger();
  auto trigger = trigger_in(shortcuts);
  g_variant_unref(shortcuts);
  if (!trigger) return Err(Failure{Failure::Kind::Refused, "the desktop bound no shortcut"});
  return *trigger;
}

vocira_core::Result<std::string, Failure> GlobalShortcuts::bind(std::string_view preferred_trigger) {
  // Held for the whole call, so two callers cannot both open a session. The second may wait as
  // long as the first one's consent dialog lasts.
  std::lock_guard bind_lock(bind_mutex_);
  if (bus_ == nullptr) return Err(Failure{Failure::Kind::Missing, "no session bus"});
  if (!version()) return Err(Failure{Failure::Kind::Missing, "the desktop has no global shortcuts portal"});
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool open = false;
    {
      std::lock_guard lock(mutex_);
      open = !session_.empty();
    }
    if (!open) {
      if (auto opened = open_session(); !opened) return Err(std::move(opened).error());
    }
    auto bound = bind_in_session(preferred_trigger);
    // Only a Failed result on the first attempt leads to another. For a stale session, attempt 0
    // fails and clears session_, and attempt 1 finds it empty, opens a new one and returns
    // whatever comes of it. A Refused answer returns at once, so a user who declined is not asked
    // again.
    if (bound || bound.error().kind != Failure::Kind::Failed || attempt == 1) return bound;
    // The desktop may have closed the session (the portal restarted): the
    // next attempt opens a new one.
    shortcut_log()->info("global shortcuts session ended: {}", bound.error().message);
    std::lock_guard lock(mutex_);
    session_.clear();
  }
  // Not reached: the second attempt returns on every path.
  return Err(Failure{});
}

void GlobalShortcuts::on_signal(const char* sender, const char* path, const char* interface, const char* member,
                                GVariant* parameters) {
  const std::string_view name = member;
  const bool closed = std::string_view(interface) == "org.freedesktop.portal.Session";
  {
    std::lock_guard lock(mutex_);
    if (session_.empty() || sender == nullptr || portal_owner_ != sender) return;
    if (closed) {
      // Closed is emitted on the session object itself, so the path identifies the session. The
      // shortcut signals come from the portal object and name the session in their first argument
      // instead. Clearing session_ makes the next bind() open a new one.
      if (session_ != path) return;
      session_.clear();
    } else {
      const char* session = nullptr;
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(parameters) < 2) return;
      g_variant_get_child(parameters, 0, "&o", &session);
      if (session_ != session) return;
    }
  }
  if (closed) {
    shortcut_log()->info("the desktop closed the global shortcuts session");
    if (handlers_.on_closed) handlers_.on_closed();
    return;
  }
  if (name == "Activated" || name == "Deactivated") {
    // The full signature is checked before the id is read, since extracting a child with the wrong
    // format is an error in GLib.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* id = nullptr;
    g_variant_get_child(parameters, 1, "&s", &id);
    // The handler gets true when the shortcut is pressed and false when it is let go.
    if (id == kShortcutId && handlers_.on_key) handlers_.on_key(name == "Activated");
  } else if (name == "ShortcutsChanged") {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
    auto trigger = trigger_in(shortcuts);
    g_variant_unref(shortcuts);
    // A changed list without our shortcut is not reported; the handler hears only of a trigger
    // description, possibly "".
    if (trigger && handlers_.on_trigger) handlers_.on_trigger(std::move(*trigger));
  }
}

}  // namespace vocira_inject
