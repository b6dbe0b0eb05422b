/*
 * Asks the X root window which window is active, then reads that window's WM_CLASS to name its
 * application. A failed step yields an empty optional, except that an active window without a
 * usable class is still returned, with only its app_class empty.
 */
#include "frontmost.hpp"

#include <cstring>

#include "vocira/inject/inject.hpp"

namespace vocira_inject {
namespace {

std::optional<std::string> class_of(const x11::Connection& conn, xcb_window_t window) {
  xcb_connection_t* c = conn.get();
  // WM_CLASS holds "instance\0class\0"; the class names the application.
  // It is Latin-1 (STRING), though some clients write UTF-8.
  x11::Reply<xcb_get_property_reply_t> class_reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
  if (!class_reply) return std::nullopt;
  const std::string value(static_cast<const char*>(xcb_get_property_value(class_reply.get())),
                          static_cast<std::size_t>(xcb_get_property_value_length(class_reply.get())));
  // From "xterm\0XTerm\0" this keeps "XTerm": what follows the first null, cut at the next. A
  // missing final null does no harm, as substr then keeps the rest.
  const std::size_t end_of_instance = value.find('\0');
  if (end_of_instance == std::string::npos) return std::nullopt;
  std::string name = value.substr(end_of_instance + 1);
  name = name.substr(0, name.find('\0'));
  if (name.empty()) return std::nullopt;
  if (class_reply->type == conn.atom("UTF8_STRING")) return name;
  return x11::latin1_to_utf8(name);
}

}  // namespace

std::optional<ActiveWindow> active_window(const x11::Connection& conn) {
  xcb_connection_t* c = conn.get();
  const xcb_atom_t active = conn.atom("_NET_ACTIVE_WINDOW");
  if (active == XCB_ATOM_NONE) return std::nullopt;
  x11::Reply<xcb_get_property_reply_t> window_reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, conn.root(), active, XCB_ATOM_WINDOW, 0, 1), nullptr));
  // The property is requested as a WINDOW, so a missing one or one of another type comes back
  // without a value and stops here, before memcpy reads its 4 bytes.
  if (!window_reply || xcb_get_property_value_length(window_reply.get()) < 4) return std::nullopt;
  xcb_window_t window;
  std::memcpy(&window, xcb_get_property_value(window_reply.get()), 4);
  if (window == XCB_WINDOW_NONE) return std::nullopt;
  return ActiveWindow{window, class_of(conn, window)};
}

std::optional<std::string> frontmost_app_name() {
  auto conn = x11::Connection::open();
  if (!conn) return std::nullopt;
  auto active = active_window(**conn);
  if (!active) return std::nullopt;
  return active->app_class;
}

}  // namespace vocira_inject
