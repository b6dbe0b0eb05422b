// What the user must be told that no command of theirs reports: a file of
// theirs that could not be read and was kept aside, a dictation that could
// not be saved, a meeting recording that failed. The main window shows each
// text once in its error toast, from the event "vocira://error".
//
// Errors found during start-up arise before the page listens, so they wait
// until the page takes them (the command "take_user_errors"); from then on
// each one is sent at once.
#pragma once

#include <string>
#include <vector>

#include "vocira/core/named_lock.hpp"
#include "vocira/desktop/app_handle.hpp"

namespace vocira_desktop_lib {

class UserErrors {
 public:
  // Logs the text as a warning and tells the user: now when the page has
  // taken the waiting ones (and `app` is there), else when it does.
  void report(AppHandle* app, std::string text);
  // The texts waiting, oldest first; each is handed out once.
  std::vector<std::string> take();

 private:
  vocira_core::NamedMutex lock_{"user errors lock"};
  std::vector<std::string> waiting_;
  bool taken_ = false;
};

}  // namespace vocira_desktop_lib
