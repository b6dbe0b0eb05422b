// A tiny X client with a "text field" for the paste tests. It maps a window
// named by WM_CLASS "vocira-test-window", "VociraTestWindow", takes the input
// focus, marks itself active the way a window manager would, and prints
// "READY" on standard output. On Ctrl+V it asks for the CLIPBOARD as
// UTF8_STRING (following INCR) and prints "PASTE <hex of the text>" or, when a
// modifier other than Control is held, "PASTE+MOD <hex>". It exits when its
// standard input closes.
//
//   test_window [--delay-ms N]   a busy window: asks for the text N ms after
//                                 the keystroke
//   test_window --never-read      prints "KEY" on Ctrl+V and asks for nothing
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The 0 asks the server to create the atom if it doesn't exist yet. XCB allocates the reply, so it
// is freed here once the atom has been copied out.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// Hex keeps any text on one line: "a" and a newline print as 610a. The flush matters because
// output to a pipe is otherwise held back while the reader waits.
void print_paste(const std::string& text, bool other_modifier) {
  std::printf("%s ", other_modifier ? "PASTE+MOD" : "PASTE");
  // Taken as unsigned, since a negative char would print as ffffffe9 instead of e9.
  for (unsigned char ch : text) std::printf("%02x", ch);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  long delay_ms = 0;
  bool never_read = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--delay-ms") == 0 && i + 1 < argc) delay_ms = std::strtol(argv[++i], nullptr, 10);
    if (std::strcmp(argv[i], "--never-read") == 0) never_read = true;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  // The values must follow the order of the mask bits, back pixel before event mask. Structure
  // events bring the map notice, and property events drive INCR.
  const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                                           XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 300, 60, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  // WM_CLASS holds two strings, each with its ending zero, so the full sizeof is sent below: 19 +
  // 17 = 36 bytes.
  const char wm_class[] = "vocira-test-window\0VociraTestWindow";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wm_class, wm_class);
  const char title[] = "Secret document title";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1, title);
  xcb_map_window(c, window);
  xcb_flush(c);

  const xcb_atom_t clipboard = intern(c, "CLIPBOARD");
  const xcb_atom_t utf8 = intern(c, "UTF8_STRING");
  const xcb_atom_t incr = intern(c, "INCR");
  const xcb_atom_t target_property = intern(c, "TEST_PASTE");
  const xcb_atom_t active = intern(c, "_NET_ACTIVE_WINDOW");

  // The count includes both ends: keycodes 8 to 255 make 248.
  auto* mapping = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, xcb_get_setup(c)->min_keycode,
                                  static_cast<std::uint8_t>(xcb_get_setup(c)->max_keycode - xcb_get_setup(c)->min_keycode + 1)),
      nullptr);
  // Points into the mapping reply, which therefore is freed only after the event loop.
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
  const int per_key = mapping->keysyms_per_keycode;

  std::string incoming;
  bool in_incr = false;
  // Noted at the key press and kept, because the text arrives in later events.
  bool pending_modifier = false;
  for (;;) {
    // Events may already sit in XCB's queue (read along with a reply), so
    // drain it before waiting on the socket.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      // The top bit marks events sent by another client. Selection owners answer that way, so
      // without the mask their replies would match no case.
      switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY:
          // Waits for the map notice because X refuses the focus to a window that isn't viewable.
          xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, active, XCB_ATOM_WINDOW, 32, 1, &window);
          // The reply itself is unused; waiting for it ensures the server has handled the two
          // requests above before READY is printed.
          std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
          std::printf("READY\n");
          std::fflush(stdout);
          break;
        case XCB_KEY_PRESS: {
          auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
          // Takes the first symbol of the key's row: with a minimum of 8 and 7 symbols per key,
          // keycode 55 starts at (55 - 8) * 7 = 329. Shift isn't applied, so Ctrl+Shift+V gets
          // here too and counts as having another modifier.
          const xcb_keysym_t sym = syms[(key->detail - xcb_get_setup(c)->min_keycode) * per_key];
          if ((key->state & XCB_MOD_MASK_CONTROL) && (sym == 'v' || sym == 'V')) {
            pending_modifier = key->state & (XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4);
            if (never_read) {
              std::printf("KEY\n");
              std::fflush(stdout);
              break;
            }
            if (delay_ms > 0) {
              // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000
              // ns. Sleeping here holds up all event handling, as in a busy window.
              const timespec pause{delay_ms / 1000, (delay_ms % 1000) * 1000000L};
              nanosleep(&pause, nullptr);
            }
            xcb_convert_selection(c, window, clipboard, utf8, target_property, key->time);
          }
          break;
        }
        case XCB_SELECTION_NOTIFY: {
          auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
          // No property means the request was refused or the clipboard has no owner; it is
          // reported as a paste of empty text.
          if (notify->property == XCB_ATOM_NONE) {
            print_paste("", pending_modifier);
            break;
          }
          // Reads the property and deletes it in one request. For an INCR transfer, the deletion
          // tells the owner to send the first piece.
          auto* reply = xcb_get_property_reply(
              c, xcb_get_property(c, 1, window, target_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 28), nullptr);
          if (reply && reply->type == incr) {
            in_incr = true;
            incoming.clear();
          } else if (reply) {
            print_paste(std::string(static_cast<char*>(xcb_get_property_value(reply)),
                                    xcb_get_property_value_length(reply)),
                        pending_modifier);
          }
          std::free(reply);
          break;
        }
        case XCB_PROPERTY_NOTIFY: {
          auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
          // Deleting the property raises this event as well, so only new values count, and only
          // during an INCR transfer.
          if (!in_incr || notify->atom != target_property || notify->state != XCB_PROPERTY_NEW_VALUE) break;
          auto* reply = xcb_get_property_reply(
              c, xcb_get_property(c, 1, window, target_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 28), nullptr);
          if (reply) {
            const int length = xcb_get_property_value_length(reply);
            // An empty piece ends the transfer: "he", "llo" and then nothing print one line,
            // 68656c6c6f. Until then each read also deletes the piece, which asks for the next.
            if (length == 0) {
              in_incr = false;
              print_paste(incoming, pending_modifier);
            } else {
              incoming.append(static_cast<char*>(xcb_get_property_value(reply)), length);
            }
          }
          std::free(reply);
          break;
        }
        default:
          break;
      }
      // The breaks inside the cases leave only the switch, so each event is freed here.
      std::free(event);
    }
    // Sends the requests queued by the handlers; otherwise poll could wait for answers to requests
    // the server hasn't received.
    xcb_flush(c);
    if (xcb_connection_has_error(c)) break;
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    poll(fds, 2, -1);
    // A closed pipe is reported even though only input was asked for, and read then returns 0.
    // Bytes that do arrive are read and dropped.
    if (fds[1].revents) {
      char buffer[64];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
  }
  std::free(mapping);
  xcb_disconnect(c);
  return 0;
}
