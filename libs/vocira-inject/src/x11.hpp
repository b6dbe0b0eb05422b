// A connection to the X server through XCB, whose errors come back as values
// (Xlib's process-wide error handler would either end the process on a
// vanished window or fight the toolkit's own handler).
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vocira/core/result.hpp"

namespace vocira_inject::x11 {

// Frees an XCB reply.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

class Connection {
 public:
  // Connects to $DISPLAY.
  static vocira_core::Result<std::unique_ptr<Connection>> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return conn_; }
  xcb_window_t root() const { return root_; }
  // The atom of a name; XCB_ATOM_NONE when the server does not answer.
  xcb_atom_t atom(std::string_view name) const;
  // The name of an atom; empty when the server does not answer.
  std::string atom_name(xcb_atom_t atom) const;
  // An unmapped window of ours that receives property changes.
  xcb_window_t create_window() const;
  // A round trip: every request sent so far has been handled.
  void sync() const;
  // Whether the connection broke.
  bool broken() const { return xcb_connection_has_error(conn_) != 0; }

 private:
  Connection(xcb_connection_t* conn, xcb_window_t root) : conn_(conn), root_(root) {}
  xcb_connection_t* conn_;
  xcb_window_t root_;
};

// Latin-1 bytes (X's STRING) to UTF-8, and back with '?' for what Latin-1 lacks.
std::string latin1_to_utf8(std::string_view bytes);
std::string utf8_to_latin1(std::string_view text);

}  // namespace vocira_inject::x11
