// The grabbed accelerator on a connection of its own: the grabs, and the
// presses and releases they deliver.
//
// The connection asks for detectable auto-repeat, so a held key sends
// repeated presses and one release; a press of a key that is already down
// is left out, so a held shortcut neither stops nor toggles a dictation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vocira/core/result.hpp"
#include "vocira/desktop/shortcut_grab.hpp"

struct _XDisplay;

namespace vocira_desktop_lib::x11 {

class AcceleratorKeys {
 public:
  // Connects to the default display.
  static vocira_core::Result<std::unique_ptr<AcceleratorKeys>, std::string> open();
  ~AcceleratorKeys();
  AcceleratorKeys(const AcceleratorKeys&) = delete;
  AcceleratorKeys& operator=(const AcceleratorKeys&) = delete;

  // The connection's file descriptor, readable when events may be waiting.
  int fd() const;
  // Whether events have already been read from the connection.
  bool pending();

  // Grabs `grab` in all lock variants (see key_grab.hpp).
  vocira_core::Status grab(const shortcuts::Grab& grab);
  void ungrab_all();

  // Presses (true) and releases (false) of the grabbed keys that have
  // arrived, in order; auto-repeats are left out.
  std::vector<bool> take_events();

 private:
  explicit AcceleratorKeys(::_XDisplay* display);

  ::_XDisplay* display_;
  bool held_ = false;
};

}  // namespace vocira_desktop_lib::x11
