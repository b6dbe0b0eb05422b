// Synthesised key events through the XTEST extension.
#pragma once

#include <memory>

#include "paste_keys.hpp"
#include "vocira/core/result.hpp"
#include "x11.hpp"

namespace vocira_inject {

class Keyboard {
 public:
  // Fails when the display cannot be opened or lacks XTEST: the process is
  // then not "trusted" to type.
  static vocira_core::Result<Keyboard> open();

  // Releases the modifiers the user still holds (a held Alt would turn the
  // keystroke into Ctrl+Alt+V), then presses and releases the keys, the
  // modifiers first (Ctrl+V: Ctrl down, v down, v up, Ctrl up). A key
  // pressed here is released again whatever fails.
  vocira_core::Status send_paste(PasteKeys keys);

 private:
  explicit Keyboard(std::unique_ptr<x11::Connection> conn) : conn_(std::move(conn)) {}
  std::unique_ptr<x11::Connection> conn_;
};

}  // namespace vocira_inject
