// Copies its argument to the clipboard, hands the clipboard to the clipboard
// manager as the application does before it exits, prints "HANDED" or
// "KEPT" (no manager took it), and exits.
#include <cstdio>

#include "vocira/inject/inject.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (auto copied = vocira_inject::copy_to_clipboard(argv[1]); !copied) {
    std::fprintf(stderr, "%s\n", copied.error().c_str());
    return 1;
  }
  std::printf("%s\n", vocira_inject::hand_clipboard_to_manager() ? "HANDED" : "KEPT");
  return 0;
}
