/*
 * Tells whether the X server offers the XTEST extension, over one connection that is opened on
 * first use and kept together with its answer. The mutex covers both, so callers on several
 * threads share one connection.
 */
#include "vocira/desktop/accessibility.hpp"

#include <memory>
#include <mutex>
#include <optional>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace vocira_desktop_lib::accessibility {

namespace {

struct Disconnect {
  void operator()(xcb_connection_t* conn) const { xcb_disconnect(conn); }
};

std::mutex mutex;
std::unique_ptr<xcb_connection_t, Disconnect> connection;
std::optional<bool> answer;  // for `connection`

bool ask(xcb_connection_t* conn) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(conn, &xcb_test_id);
  return extension != nullptr && extension->present != 0;
}

}  // namespace

bool trusted() {
  std::lock_guard lock(mutex);
  // The answer came from this connection's server, so both go together and the steps below ask
  // again.
  if (connection && xcb_connection_has_error(connection.get()) != 0) {
    connection.reset();
    answer.reset();
  }
  if (!connection) {
    // xcb_connect hands back an error object (never null) when it fails.
    std::unique_ptr<xcb_connection_t, Disconnect> fresh(xcb_connect(nullptr, nullptr));
    // Nothing is kept after a failed connect, so the next call tries again.
    if (xcb_connection_has_error(fresh.get()) != 0) return false;
    connection = std::move(fresh);
  }
  if (!answer) answer = ask(connection.get());
  return *answer;
}

}  // namespace vocira_desktop_lib::accessibility
