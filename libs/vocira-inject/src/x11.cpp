/*
 * Opens one connection to the X server and wraps a few requests on it as plain calls. open()
 * checks the connection and finds the root window before an object exists, so later calls can rely
 * on both. Calls that read a reply block for a round trip and turn a missing one into an empty
 * value, while create_window() only queues its request until something flushes.
 */
#include "x11.hpp"

#include "vocira/core/unicode.hpp"

namespace vocira_inject::x11 {

using vocira_core::Err;

vocira_core::Result<std::unique_ptr<Connection>> Connection::open() {
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
  // xcb_connect never returns null, and even a failed connection has to be released with
  // xcb_disconnect.
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return Err(std::string("cannot open the X display"));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // With screen number 1 on a display of one screen, a single step leaves rem at 0, which is the
  // error below.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    xcb_disconnect(conn);
    return Err(std::string("the X display has no such screen"));
  }
  return std::unique_ptr<Connection>(new Connection(conn, it.data->root));
}

Connection::~Connection() { xcb_disconnect(conn_); }

xcb_atom_t Connection::atom(std::string_view name) const {
  auto cookie = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data());
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn_, cookie, nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string Connection::atom_name(xcb_atom_t atom) const {
  Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, atom), nullptr));
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

xcb_window_t Connection::create_window() const {
  const xcb_window_t window = xcb_generate_id(conn_);
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  return window;
}

// The server handles one client's requests in order, so any reply proves the earlier ones were
// handled; the focus itself is ignored.
void Connection::sync() const {
  Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) vocira_core::unicode::append_utf8(out, c);
  return out;
}

std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  for (char32_t c : vocira_core::unicode::decode_lossy(text)) out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace vocira_inject::x11
