// Reading every key press and release of an X display, whichever window has
// the focus: XInput2 raw key events on the root window, on a connection of
// its own. Raw events carry no modifier state; the tap keeps that itself.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "keymap.hpp"
#include "vocira/core/result.hpp"
#include "vocira/desktop/hotkey_tap_logic.hpp"

namespace vocira_desktop_lib::x11 {

class RawKeyReader {
 public:
  // Connects to the default display and selects raw key events.
  static vocira_core::Result<std::unique_ptr<RawKeyReader>, std::string> open();
  ~RawKeyReader();
  RawKeyReader(const RawKeyReader&) = delete;
  RawKeyReader& operator=(const RawKeyReader&) = delete;

  // The keys held down right now, as press events.
  std::vector<hotkey_tap::KeyEvent> held_now();

  // The key events that arrive within `timeout` (fewer when none come).
  std::vector<hotkey_tap::KeyEvent> read(std::chrono::milliseconds timeout);

 private:
  RawKeyReader(::_XDisplay* display, int xi_opcode);

  ::_XDisplay* display_;
  int xi_opcode_;
  KeycodeTable keys_;
};

}  // namespace vocira_desktop_lib::x11
