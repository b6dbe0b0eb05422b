// Pastes its argument into the focused window as the application does, with
// the previous clipboard put back, hands the clipboard over for after it
// exits as the application does when it quits, prints "PASTED" or why not,
// and exits.
#include <cstdio>

#include "vocira/inject/inject.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto pasted = vocira_inject::paste_text(argv[1], true);
  vocira_inject::keep_clipboard_after_exit();
  if (!pasted) {
    std::printf("%s\n", pasted.error().message().c_str());
    return 1;
  }
  std::printf("PASTED\n");
  return 0;
}
