/*
 * Types a paste keystroke through the XTEST extension. send_paste() looks up the keycodes in the
 * current keyboard map, releases modifiers that are already down, presses the sequence in order
 * and lets go in reverse. The whole sequence is resolved before the first event is sent, so a map
 * lacking a key leaves the keyboard untouched.
 */
#include "keyboard.hpp"

#include <xcb/xtest.h>

#include <vector>

namespace vocira_inject {
namespace {

using vocira_core::Err;
using vocira_core::Status;

constexpr xcb_keysym_t kControlL = 0xffe3;
constexpr xcb_keysym_t kShiftL = 0xffe1;
constexpr xcb_keysym_t kLowerV = 0x0076;
constexpr xcb_keysym_t kUpperV = 0x0056;
constexpr xcb_keysym_t kInsert = 0xff63;

Status fake_key(xcb_connection_t* c, std::uint8_t type, xcb_keycode_t key) {
  auto cookie = xcb_test_fake_input_checked(c, type, key, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  // The check waits for the server's verdict, so each event costs a round trip; a null reply means
  // that it was accepted.
  if (x11::Reply<xcb_generic_error_t> error{xcb_request_check(c, cookie)}) {
    return Err("the X server refused a key event (error " + std::to_string(error->error_code) + ")");
  }
  return {};
}

// Releases whatever it still holds when it goes out of scope.
class HeldKeys {
 public:
  explicit HeldKeys(xcb_connection_t* c) : c_(c) {}
  ~HeldKeys() {
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) (void)fake_key(c_, XCB_KEY_RELEASE, *it);
    xcb_flush(c_);
  }
  Status press(xcb_keycode_t key) {
    if (auto pressed = fake_key(c_, XCB_KEY_PRESS, key); !pressed) return pressed;
    keys_.push_back(key);
    return {};
  }
  Status release(xcb_keycode_t key) {
    // Forgotten before the release is sent, so the destructor does not repeat one that failed.
    std::erase(keys_, key);
    return fake_key(c_, XCB_KEY_RELEASE, key);
  }

 private:
  xcb_connection_t* c_;
  std::vector<xcb_keycode_t> keys_;
};

}  // namespace

vocira_core::Result<Keyboard> Keyboard::open() {
  auto conn = x11::Connection::open();
  if (!conn) return Err(std::move(conn).error());
  // This reply belongs to the xcb connection's cache and must not be freed, which is why it is not
  // wrapped in x11::Reply.
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data((*conn)->get(), &xcb_test_id);
  if (!xtest || !xtest->present) return Err(std::string("the X display has no XTEST extension"));
  return Keyboard(std::move(*conn));
}

Status Keyboard::send_paste(PasteKeys keys) {
  xcb_connection_t* c = conn_->get();
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_keycode_t first = setup->min_keycode;
  // X keycodes lie between 8 and 255, so the count is at most 248 and fits in 8 bits.
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  x11::Reply<xcb_get_keyboard_mapping_reply_t> mapping(
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr));
  if (!mapping) return Err(std::string("the keyboard map could not be read"));
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  const int per_key = mapping->keysyms_per_keycode;
  const int total = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
  // The key that gives the symbol with the fewest modifiers, in any group.
  auto find_key = [&](xcb_keysym_t sym) -> xcb_keycode_t {
    // Goes column by column, not key by key, so an unshifted match on any key beats a shifted one.
    // With 2 symbols per key and first = 8, keycode 55 has k = 47 and its symbols at indexes 94
    // and 95. Keycode 0 is never valid and stands for not found.
    for (int column = 0; column < per_key; ++column) {
      for (int k = 0; k * per_key + column < total; ++k) {
        if (syms[k * per_key + column] == sym) return static_cast<xcb_keycode_t>(first + k);
      }
    }
    return 0;
  };
  std::vector<xcb_keycode_t> sequence;  // modifiers first, the key last
  for (const xcb_keysym_t sym : keys == PasteKeys::ShiftInsert ? std::vector<xcb_keysym_t>{kShiftL, kInsert}
                                : keys == PasteKeys::ControlShiftV
                                    ? std::vector<xcb_keysym_t>{kControlL, kShiftL, kLowerV}
                                    : std::vector<xcb_keysym_t>{kControlL, kLowerV}) {
    xcb_keycode_t key = find_key(sym);
    // Some maps list a letter key only by its capital, and the same key serves for both.
    if (key == 0 && sym == kLowerV) key = find_key(kUpperV);
    if (key == 0)
      return Err("the keyboard map has no key for the paste keystroke (keysym " + std::to_string(sym) + ")");
    sequence.push_back(key);
  }

  x11::Reply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
  x11::Reply<xcb_get_modifier_mapping_reply_t> modifiers(
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (!keymap || !modifiers) return Err(std::string("the keyboard state could not be read"));
  const xcb_keycode_t* modifier_keys = xcb_get_modifier_mapping_keycodes(modifiers.get());
  const int modifier_count = xcb_get_modifier_mapping_keycodes_length(modifiers.get());
  // A modifier that the user still holds, such as Alt, would turn the paste into another shortcut.
  // The keymap has one bit for each keycode: key 37 is bit 5 of byte 4. Zero entries are unused
  // slots in the modifier map. The released keys are not pressed again afterwards.
  for (int i = 0; i < modifier_count; ++i) {
    const xcb_keycode_t key = modifier_keys[i];
    if (key != 0 && (keymap->keys[key / 8] & (1 << (key % 8)))) {
      if (auto released = fake_key(c, XCB_KEY_RELEASE, key); !released) return released;
    }
  }

  HeldKeys held(c);
  for (const xcb_keycode_t key : sequence) {
    // On failure the destructor of held releases the keys that did go down.
    if (auto s = held.press(key); !s) return s;
  }
  for (auto it = sequence.rbegin(); it != sequence.rend(); ++it) {
    if (auto s = held.release(*it); !s) return s;
  }
  conn_->sync();
  return {};
}

}  // namespace vocira_inject
