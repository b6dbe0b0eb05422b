// Copies its argument to the clipboard, hands the clipboard over as the
// application does before it exits, prints "KEPT" (the clipboard manager or
// the keeper took it) or "LOST", and exits.
#include <cstdio>

#include "vocira/inject/inject.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (auto copied = vocira_inject::copy_to_clipboard(argv[1]); !copied) {
    std::fprintf(stderr, "%s\n", copied.error().c_str());
    return 1;
  }
  std::printf("%s\n", vocira_inject::keep_clipboard_after_exit() ? "KEPT" : "LOST");
  return 0;
}
