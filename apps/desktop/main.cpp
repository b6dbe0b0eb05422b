// vocira-desktop: the desktop application. Without arguments it runs the
// program; with one of the dictation options it hands that request to the
// running instance and exits.
#include <cstdio>
#include <string_view>

#include "dictation_actions.hpp"
#include "startup.hpp"
#include "vocira/desktop/app_config.hpp"

namespace {

namespace config = vocira_desktop_lib::config;

void print_help() {
  std::printf(
      "Usage: vocira-desktop [OPTION]\n"
      "Private voice dictation and meeting recording. Without an option, starts\n"
      "Vocira, or shows the window of the one already running.\n"
      "\n"
      "For a shortcut bound in the desktop's keyboard settings, each of these\n"
      "acts on the running Vocira:\n");
  // The rows come from kOptions, so an option added there is listed without an edit here.
  for (const auto& each : vocira_desktop_lib::dictation_requests::kOptions) {
    // A string_view need not end in a null, so each text goes with its length as an int precision.
    // Padding to 20 puts the help text in column 24, level with the fixed rows below.
    std::printf("  %-20.*s %.*s\n", static_cast<int>(each.option.size()), each.option.data(),
                static_cast<int>(each.help.size()), each.help.data());
  }
  std::printf(
      "\n"
      "  -h, --help           show this help and exit\n"
      "      --version        show the version and exit\n");
}

// Writes to stderr and returns 2, which main passes on as the exit status.
int refuse(const char* what, std::string_view argument) {
  std::fprintf(stderr, "vocira-desktop: %s '%.*s'\nTry 'vocira-desktop --help' for more information.\n", what,
               static_cast<int>(argument.size()), argument.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // run() must not return: with argc 1, the next line would build a string_view from the null
  // argv[1].
  if (argc <= 1) vocira_desktop_lib::run();
  const std::string_view option = argv[1];
  // Checked before the option is looked at, so "--help --version" is refused too, naming
  // "--version".
  if (argc > 2) return refuse("one option at a time; unexpected", argv[2]);
  if (option == "--help" || option == "-h") {
    print_help();
    return 0;
  }
  if (option == "--version") {
    std::printf("%.*s %.*s\n", static_cast<int>(config::kProductName.size()), config::kProductName.data(),
                static_cast<int>(config::kVersion.size()), config::kVersion.data());
    return 0;
  }
  const auto request = vocira_desktop_lib::dictation_requests::from_option(option);
  if (!request) return refuse("unknown option", option);
  // The exit status is whatever the hand-over returns.
  return vocira_desktop_lib::shell::send_to_running_instance(*request);
}
