// vocira-desktop: the desktop application. Without arguments it runs the
// program; with one of the dictation options it hands that request to the
// running instance and exits.
#include <cstdio>

#include "dictation_actions.hpp"
#include "startup.hpp"

namespace {

void print_usage() {
  std::fprintf(stderr, "usage: vocira-desktop [OPTION]\n");
  for (const auto& each : vocira_desktop_lib::dictation_requests::kOptions) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(each.option.size()), each.option.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc <= 1) vocira_desktop_lib::run();
  const auto request = vocira_desktop_lib::dictation_requests::from_option(argv[1]);
  if (argc > 2 || !request) {
    print_usage();
    return 2;
  }
  return vocira_desktop_lib::shell::send_to_running_instance(*request);
}
