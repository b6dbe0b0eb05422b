/*
 * Calls the desktop portal over D-Bus and waits for its answers. A portal method returns early
 * with a request object, and the real result comes later as a Response signal on that object's
 * path; request() joins the two into one blocking call, and create_session() is built on it.
 * Tokens from new_token() let the paths be known before the portal replies. Errors come back as a
 * Failure whose kind tells missing, refused and failed apart.
 */
#include "vocira/inject/portal.hpp"

#include <atomic>

namespace vocira_inject::portal {
namespace {

using vocira_core::Err;

// The sender part of the portal's object paths: the unique name without
// its ':' and with '_' for each '.'.
std::string sender_part(GDBusConnection* bus) {
  // A unique name of :1.42 gives 1_42.
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return sender;
}

// Lives on the stack of request() and is filled by on_response(). Once answered, results holds a
// reference that request() must take over.
struct Pending {
  bool answered = false;
  std::uint32_t response = 2;
  GVariant* results = nullptr;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto& pending = *static_cast<Pending*>(data);
  // Only the first well-formed answer counts: a second would overwrite results and lose its
  // reference. A signal of another type is ignored and the wait goes on.
  if (pending.answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  pending.answered = true;
  g_variant_get(parameters, "(u@a{sv})", &pending.response, &pending.results);
}

}  // namespace

std::string new_token() {
  static std::atomic<unsigned> counter{0};
  // Request and session tokens share this counter, which is atomic so that two threads never draw
  // the same number.
  return "vocira" + std::to_string(++counter);
}

std::string session_path(GDBusConnection* bus, const std::string& token) {
  return std::string(kObjectPath) + "/session/" + sender_part(bus) + "/" + token;
}

// Takes ownership of the error and frees it, so it must not be null, nor be used afterwards.
Failure failure_of(GError* error) {
  const bool missing = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                       g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                       g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                       g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                       g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
  Failure failure{missing ? Failure::Kind::Missing : Failure::Kind::Failed, error->message};
  g_error_free(error);
  return failure;
}

vocira_core::Result<Variant, Failure> request(GDBusConnection* bus, std::string_view interface, std::string_view method,
                                              const std::function<GVariant*(const std::string& token)>& arguments,
                                              std::chrono::milliseconds timeout) {
  const std::string token = new_token();
  const std::string request_path = std::string(kObjectPath) + "/request/" + sender_part(bus) + "/" + token;
  GMainContext* context = g_main_context_new();
  // Signals go to the context that is the thread's default when subscribing. A private one lets
  // the loop below run on_response() on this thread, without the application's main loop.
  g_main_context_push_thread_default(context);
  Pending pending;
  // Subscribed before the call, so an answer that comes at once is not lost.
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, nullptr, "org.freedesktop.portal.Request", "Response", request_path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, &pending, nullptr);
  GError* error = nullptr;
  // The arguments must carry the token as handle_token: the portal builds the request path from
  // it, and the subscription listens on that path only.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, std::string(kBusName).c_str(), std::string(kObjectPath).c_str(), std::string(interface).c_str(),
      std::string(method).c_str(), arguments(token), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      static_cast<int>(timeout.count()), nullptr, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    // The wait gets the full timeout again after the call returns, so both together may take up to
    // about twice as long.
    const auto deadline = g_get_monotonic_time() + std::chrono::microseconds(timeout).count();
    while (!pending.answered && g_get_monotonic_time() < deadline) {
      // The iteration below blocks until something happens; this 50 ms timer wakes it, so the
      // deadline is checked even when no signal comes.
      GSource* tick = g_timeout_source_new(50);
      g_source_set_callback(
          tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(tick, context);
      g_main_context_iteration(context, TRUE);
      g_source_destroy(tick);
      g_source_unref(tick);
    }
  }
  // The callback writes to pending on this stack, so the subscription must end before the function
  // returns.
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (reply == nullptr) return Err(failure_of(error));
  if (!pending.answered)
    return Err(Failure{Failure::Kind::Failed, std::string(method) + ": the portal did not answer"});
  // Wrapped before the response code is checked, so that the dictionary of a refusal has an owner
  // too.
  Variant results(pending.results);
  if (pending.response != 0) {
    return Err(Failure{Failure::Kind::Refused,
                       std::string(method) + (pending.response == 1 ? ": cancelled by the user" : ": refused")});
  }
  return results;
}

// The builder is returned still open: callers add their own entries, and g_variant_new() then ends
// it.
GVariantBuilder options_with_token(const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return options;
}

vocira_core::Result<std::string, Failure> create_session(GDBusConnection* bus, std::string_view interface,
                                                         std::chrono::milliseconds timeout) {
  const std::string session_token = new_token();
  auto created = request(
      bus, interface, "CreateSession",
      [&](const std::string& token) {
        auto options = options_with_token(token);
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
        return g_variant_new("(a{sv})", &options);
      },
      timeout);
  if (!created) return Err(std::move(created).error());
  // Where the answer holds no handle as a string, the path follows from the token.
  const char* handle = nullptr;
  // The "&s" format borrows the text from the answer, so it is copied before created goes away.
  return g_variant_lookup(created->get(), "session_handle", "&s", &handle) && handle != nullptr
             ? std::string(handle)
             : session_path(bus, session_token);
}

}  // namespace vocira_inject::portal
