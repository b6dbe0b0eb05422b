// Calls to the desktop portal (org.freedesktop.portal.Desktop on the session
// bus) whose answer comes later, as the Response signal of a Request object.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "vocira/core/result.hpp"

namespace vocira_inject::portal {

struct Failure {
  enum class Kind {
    Missing,  // no portal, or it lacks the interface or method
    Refused,  // the user or the desktop said no (responses 1 and 2)
    Failed,   // the bus failed, or no answer came in time
  };
  Kind kind = Kind::Failed;
  std::string message;
};

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

inline constexpr std::string_view kBusName = "org.freedesktop.portal.Desktop";
inline constexpr std::string_view kObjectPath = "/org/freedesktop/portal/desktop";

// Calls `method` of `interface` and waits up to `timeout` for its Response.
// `arguments` builds the call's parameter tuple around the handle token it
// is given, which belongs in the call's options as "handle_token". Answers
// the response's results (a{sv}). Blocks the calling thread, which runs a
// main context of its own meanwhile: never call it on the main thread.
vocira_core::Result<Variant, Failure> request(GDBusConnection* bus, std::string_view interface, std::string_view method,
                                              const std::function<GVariant*(const std::string& token)>& arguments,
                                              std::chrono::milliseconds timeout);

// The call's options (a{sv}) holding its handle token, for the caller to add to.
GVariantBuilder options_with_token(const std::string& token);

// Calls CreateSession of `interface` and answers the new session's object
// path. Blocks as request() does.
vocira_core::Result<std::string, Failure> create_session(GDBusConnection* bus, std::string_view interface,
                                                         std::chrono::milliseconds timeout);

// A fresh token for handle_token and session_handle_token: "vocira" and a
// number this process has not used.
std::string new_token();

// The object path the portal gives a session created with that token.
std::string session_path(GDBusConnection* bus, const std::string& token);

// A bus error in the same terms: Missing for an unknown name, interface,
// method or object, Failed otherwise. Frees the error.
Failure failure_of(GError* error);

}  // namespace vocira_inject::portal
